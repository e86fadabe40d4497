#pragma once
// Saving the current project as one .tbq file with its samples' audio
// embedded, and opening such a file, or a Standard MIDI File made into a
// project, as one undoable step.

#include <functional>
#include <memory>
#include <string>

#include "composer/format/project_file.h"
#include "composer/model/project.h"
#include "composer/ops/composer_ports.h"
#include "composer/samples/import.h"
#include "composer/samples/sample_library.h"

namespace tembrel {

class Composer;


class ProjectFiles {
public:
    explicit ProjectFiles(Composer& composer) : composer_(composer) {}
    ~ProjectFiles();

    // The Save command. Ignored while a save runs. done (optional, for
    // callers that wait) runs at the end either way.
    void saveProjectFile(std::function<void()> done = {});
    // Opens a chosen file: read, validate, prepare its samples, confirm, load.
    // A MIDI file (by its name, media type or first bytes) is imported
    // instead, and its notices join the toast. done (optional) runs when the
    // flow has ended or reached the question.
    void openProjectFile(const ChosenFile& file, std::function<void()> done = {});
    bool saving() const { return saving_; }

private:
    Composer& composer_;
    bool saving_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The project as a project file: compact JSON with each sample's audio as
// base64 `data`, taking the audio from the library, else the device store.
// done gets the text, or the failure ("Sampel hilang: {name}").
void portableProject(const Project& project, const SampleLibrary& library, DeviceStore* store, AsyncRunner* async,
                     std::function<void(Failure, std::shared_ptr<const std::string>)> done);

}  // namespace tembrel
