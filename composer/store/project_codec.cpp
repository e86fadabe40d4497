/*
 * Joins the store to the project file format through two lambdas that capture nothing, so copies
 * of the codec share no state.
 */
#include "composer/store/project_codec.h"

#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"

namespace tembrel {

ProjectCodec fileFormatCodec() {
    ProjectCodec codec;
    codec.write = [](const Project& project) { return writeProjectJson(project); };
    codec.read = [](std::string_view json) { return readProjectText(std::string(json)).project; };
    return codec;
}

}  // namespace tembrel
