#pragma once
// How the program tells the failures the user can act on (a sentence shown in an alert) from the
// ones that mean the program itself is wrong (the program ends with its error box).

#include <exception>
#include <optional>
#include <string>

namespace Tessarine::Win::App::Errors {

// The sentence to show for an AppError, a TessarineException, an I/O error (IoError, a filesystem
// or stream error) or a refused access; none for any other failure. A null pointer gives none.
std::optional<std::string> UserMessage(const std::exception_ptr& error);

// The error's full description for the error box: its kind and its message, e.g.
// "std::logic_error: The window could not be made.".
std::string Describe(const std::exception_ptr& error);

} // namespace Tessarine::Win::App::Errors
