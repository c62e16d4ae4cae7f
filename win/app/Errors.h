#pragma once
// How the program tells the failures the user can act on (a sentence shown in an alert) from the
// ones that mean the program itself is wrong (the program ends with its error box).

#include <exception>
#include <optional>
#include <string>

namespace Tessarine::Win::App::Errors {

// Shown for an allocation failure that brings no sentence of its own.
inline constexpr const char* OutOfMemorySentence = "There is not enough memory to do that.";
// Shown for a failure that brings no message at all.
inline constexpr const char* UnexpectedSentence = "Tessarine ran into an unexpected error.";

// The sentence to show for an AppError, a TessarineException, an I/O error (IoError, a filesystem
// or stream error), a refused access or an allocation failure (which the user can answer by
// closing other programs); none for any other failure. A null pointer gives none.
std::optional<std::string> UserMessage(const std::exception_ptr& error);

// What the user reads, in the error box and on the terminal: the failure's sentence, never a type
// name of the code.
std::string Sentence(const std::exception_ptr& error);

} // namespace Tessarine::Win::App::Errors
