#pragma once
// Importing audio files chosen in the sample dialog as samples of the
// current project. One import at a time; reading and decoding run on a
// worker while the user goes on editing.

#include <memory>
#include <string>
#include <vector>

namespace tembrel {

class Composer;

// A chosen file: where to read it, the name shown for it, and the media type
// the platform reports (empty when none).
struct ChosenFile {
    std::string path;
    std::string name;
    std::string mime;
};

struct ImportOptions {
    bool drum = true;    // `sample-mode` "drum" (one-shot) or "melodic"
    int rootPitch = 60;  // `sample-root`
};

class SampleImporter {
public:
    explicit SampleImporter(Composer& composer) : composer_(composer) {}
    ~SampleImporter();

    bool busy() const { return busy_; }
    // Ignored while an import runs.
    void importAudioFiles(std::vector<ChosenFile> files, ImportOptions options);

private:
    struct Job;
    void next(std::shared_ptr<Job> job);
    void finish(std::shared_ptr<Job> job);
    void report(const Job& job);
    void end();

    Composer& composer_;
    bool busy_ = false;
    // Callbacks of a running import hold this, so one that outlives the
    // importer does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The sample's display name: the file name without its extension (the last
// "." and what follows, when something follows), cut to 40 UTF-16 units;
// "Sampel" translated when nothing is left.
std::string sampleNameFromFile(const std::string& fileName);

}  // namespace tembrel
