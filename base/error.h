#pragma once
#include <stdexcept>
#include <string>

namespace tembrel {

// An error meant for the user. Its message is a message key or an already
// translated text; whoever shows it passes it through tr() once more, which
// leaves a translated text as it is.
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tembrel
