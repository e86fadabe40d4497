#include "composer/store/project_codec.h"

#include "composer/format/json.h"
#include "composer/format/json_writer.h"
#include "composer/format/validate.h"
#include "composer/util/utf16.h"

namespace tembrel {

ProjectCodec fileFormatCodec() {
    ProjectCodec codec;
    codec.write = [](const Project& project) { return writeProjectJson(project); };
    codec.read = [](std::string_view json) {
        std::string text(json);
        decodeUtf8TextInPlace(text);
        const JsonDocument document = parseJson(std::move(text));
        return validateProject(document.root());
    };
    return codec;
}

}  // namespace tembrel
