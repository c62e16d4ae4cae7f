/*
 * Sorts a captured exception by rethrowing it and catching the types the user can act on,
 * returning their text. Sentence then falls back on any std::exception's own text, and after that
 * on a fixed sentence, so it always has words to show.
 */
#include "win/app/Errors.h"

#include "app/library/AppError.h"
#include "app/library/IoError.h"
#include "core/Crypto.h"
#include "core/TessarineException.h"

#include <filesystem>
#include <ios>
#include <new>
#include <system_error>
#include <utility>

namespace Tessarine::Win::App::Errors {

namespace {

// A refused access shows as an errno-coded system error wherever the standard library raises it.
bool IsAccessDenied(const std::system_error& error) {
    const auto code = error.code();
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code == std::errc::read_only_file_system;
}

} // namespace

std::optional<std::string> UserMessage(const std::exception_ptr& error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.what();
    } catch (const TessarineException& e) {
        return e.what();
    } catch (const IoError& e) {
        return e.what();
    } catch (const std::filesystem::filesystem_error& e) {
        // filesystem_error and ios_base::failure both derive from system_error; caught before it,
        // each gives its text whatever its error code.
        return e.what();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    } catch (const std::system_error& e) {
        // Any other system_error leaves this handler and reaches the nullopt at the end.
        if (IsAccessDenied(e)) {
            return e.what();
        }
    } catch (const Crypto::NotEnoughMemory& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        // Its own text names the type, which tells the user nothing.
        return OutOfMemorySentence;
    } catch (...) {
    }
    return std::nullopt;
}

std::string Sentence(const std::exception_ptr& error) {
    if (auto message = UserMessage(error)) {
        return std::move(*message);
    }
    if (!error) {
        return UnexpectedSentence;
    }
    // Reached only for failures UserMessage passed over, such as a logic_error or a system_error
    // that is not a refused access.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // An exception whose what() is empty still shows the fixed sentence.
        return message.empty() ? UnexpectedSentence : message;
    } catch (...) {
    }
    return UnexpectedSentence;
}

} // namespace Tessarine::Win::App::Errors
