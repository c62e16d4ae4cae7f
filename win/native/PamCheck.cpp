#include "win/native/PamCheck.h"

#include <security/pam_appl.h>
#include <sodium.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Tessarine::Win::Native {

namespace {

struct Conversation {
    std::span<const char> password;
    // Only the first hidden prompt is the password; a stack that asks for a second secret (a
    // one-time code) cannot be answered from this dialog, and answering it with the password
    // would hand the password to a prompt that did not ask for it.
    bool answered = false;
};

void FreeAnswers(pam_response* answers, int count) {
    if (answers == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (answers[i].resp != nullptr) {
            sodium_memzero(answers[i].resp, std::strlen(answers[i].resp));
            std::free(answers[i].resp);
        }
    }
    std::free(answers);
}

// A C callback: nothing may escape it, and every answer it allocates belongs to the modules once
// it has returned success.
int Converse(int count, const pam_message** messages, pam_response** reply, void* data) {
    if (count <= 0 || messages == nullptr || reply == nullptr || data == nullptr) {
        return PAM_CONV_ERR;
    }
    auto& conversation = *static_cast<Conversation*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (answers == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            if (conversation.answered) {
                FreeAnswers(answers, count);
                return PAM_CONV_ERR;
            }
            const std::span<const char> password = conversation.password;
            char* copy = static_cast<char*>(std::malloc(password.size() + 1));
            if (copy == nullptr) {
                FreeAnswers(answers, count);
                return PAM_BUF_ERR;
            }
            std::memcpy(copy, password.data(), password.size());
            copy[password.size()] = '\0';
            answers[i].resp = copy;
            conversation.answered = true;
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            // The dialog has its own sentences; the modules' notes are not shown.
            break;
        default:
            // A visible prompt would ask for a user name or some other text we do not have.
            FreeAnswers(answers, count);
            return PAM_CONV_ERR;
        }
    }
    *reply = answers;
    return PAM_SUCCESS;
}

struct HandleEnd {
    int* status;
    void operator()(pam_handle_t* handle) const { pam_end(handle, *status); }
};

PamAnswer FromAuthenticate(int status) {
    switch (status) {
    case PAM_AUTH_ERR:
    case PAM_CRED_INSUFFICIENT:
        return PamAnswer::WrongPassword;
    default:
        return PamAnswer::Failed;
    }
}

PamAnswer FromAccount(int status) {
    switch (status) {
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_PERM_DENIED:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
        return PamAnswer::Refused;
    default:
        return PamAnswer::Failed;
    }
}

} // namespace

std::optional<std::string> CurrentAccount() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

PamAnswer CheckOwnPassword(const std::string& service, std::span<const char> password) {
    const std::optional<std::string> account = CurrentAccount();
    if (!account || service.empty()) {
        return PamAnswer::Failed;
    }
    Conversation conversation{password};
    const pam_conv conv{&Converse, &conversation};
    pam_handle_t* raw = nullptr;
    int status = pam_start(service.c_str(), account->c_str(), &conv, &raw);
    if (status != PAM_SUCCESS || raw == nullptr) {
        if (raw != nullptr) {
            pam_end(raw, status);
        }
        return PamAnswer::Failed;
    }
    const std::unique_ptr<pam_handle_t, HandleEnd> handle(raw, HandleEnd{&status});
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        // Modules that look at where the user sits see the display, as for a screen locker.
        pam_set_item(raw, PAM_TTY, display);
    }

    status = pam_authenticate(raw, PAM_DISALLOW_NULL_AUTHTOK);
    if (status != PAM_SUCCESS) {
        return FromAuthenticate(status);
    }
    // A module may map the user to another account; only the program's own account counts, and
    // another account's right password is as wrong as a wrong one.
    const void* user = nullptr;
    if (pam_get_item(raw, PAM_USER, &user) != PAM_SUCCESS || user == nullptr ||
        *account != static_cast<const char*>(user)) {
        status = PAM_AUTH_ERR;
        return PamAnswer::WrongPassword;
    }
    status = pam_acct_mgmt(raw, PAM_DISALLOW_NULL_AUTHTOK);
    if (status != PAM_SUCCESS) {
        return FromAccount(status);
    }
    return PamAnswer::Verified;
}

} // namespace Tessarine::Win::Native
