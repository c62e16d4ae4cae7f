#include "win/native/PamConsent.h"

#include "win/native/PamCheck.h"
#include "win/native/PasswordDialog.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <sodium.h>

#include <cstring>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#ifndef TESSARINE_PAM_SERVICE
#define TESSARINE_PAM_SERVICE "tessarine"
#endif

namespace Tessarine::Win::Native {

namespace {

// The password on its way to the modules: in memory that is kept out of swap and wiped before it
// is given back, on the worker thread as soon as the modules have answered.
class PasswordCopy {
public:
    explicit PasswordCopy(std::span<const char> from) : size(from.size()) {
        if (sodium_init() < 0) {
            throw std::bad_alloc();
        }
        bytes = static_cast<char*>(sodium_malloc(size > 0 ? size : 1));
        if (bytes == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(bytes, from.data(), size);
    }
    ~PasswordCopy() {
        sodium_memzero(bytes, size);
        PasswordDialog::Watch(std::as_bytes(std::span<const char>(bytes, size)));
        sodium_free(bytes);
    }
    PasswordCopy(const PasswordCopy&) = delete;
    PasswordCopy& operator=(const PasswordCopy&) = delete;

    std::span<const char> Span() const { return {bytes, size}; }

private:
    char* bytes = nullptr;
    size_t size;
};

ConsentResult ResultOf(PamAnswer answer) {
    switch (answer) {
    case PamAnswer::Verified:
        return ConsentResult::Verified;
    case PamAnswer::Refused:
        return ConsentResult::NotConfiguredForUser;
    default:
        return ConsentResult::Failed;
    }
}

// One consent check: lives as a child of its dialog, so that it goes with the dialog, also when
// the owner window takes the dialog with it. Every member is the UI thread's.
class Session : public QObject {
public:
    Session(PasswordDialog& dialog, std::string service, std::function<void(ConsentResult)> done)
        : QObject(&dialog), dialog(dialog), service(std::move(service)), done(std::move(done)) {
        connect(&dialog, &PasswordDialog::Submitted, this, [this] { Check(); });
        connect(&dialog, &QDialog::rejected, this, [this] { End(ConsentResult::Canceled); });
        mailbox->session = this;
    }
    ~Session() override {
        std::lock_guard lock(mailbox->mutex);
        mailbox->session = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    void Check() {
        std::unique_ptr<PasswordCopy> copy;
        try {
            dialog.TakePassword([&copy](std::span<const char> typed) { copy = std::make_unique<PasswordCopy>(typed); });
        } catch (...) {
            // No memory for the copy: nothing may unwind into the dialog's click, and nothing
            // was checked.
            End(ConsentResult::Failed);
            return;
        }
        dialog.SetChecking(true);
        // The worker holds nothing of the window's: only the password, the service name and the
        // mailbox. An answer that comes after the dialog went (cancelled, or its window closed)
        // finds nobody and is dropped.
        try {
            Start(std::move(copy));
        } catch (...) {
            // No thread to check on: the copy has been wiped on the way out.
            End(ConsentResult::Failed);
        }
    }

    void Start(std::unique_ptr<PasswordCopy> copy) {
        std::thread([service = service, copy = std::move(copy), mailbox = mailbox]() mutable {
            PamAnswer answer = PamAnswer::Failed;
            try {
                answer = CheckOwnPassword(service, copy->Span());
            } catch (...) {
                answer = PamAnswer::Failed;
            }
            copy.reset();
            mailbox->Deliver(answer);
        }).detach();
    }

    void Answer(PamAnswer answer) {
        if (ended) {
            return;
        }
        if (answer == PamAnswer::WrongPassword) {
            dialog.AskAgain();
            return;
        }
        End(ResultOf(answer));
    }

    void End(ConsentResult result) {
        if (ended) {
            return;
        }
        ended = true;
        dialog.hide();
        dialog.deleteLater();
        // Moved out first: done may open another dialog, or end the owner's interest in this one.
        const auto run = std::move(done);
        done = nullptr;
        if (run) {
            run(result);
        }
    }

    // Where a worker leaves its answer. The session closes it as it goes, under the same lock the
    // worker posts under, so an answer is posted to a live session or not at all; one posted just
    // before the session went is discarded with the session's pending events.
    struct Mailbox {
        std::mutex mutex;
        Session* session = nullptr; // guarded by mutex

        void Deliver(PamAnswer answer) {
            std::lock_guard lock(mutex);
            if (session != nullptr) {
                QMetaObject::invokeMethod(
                    session, [target = session, answer] { target->Answer(answer); }, Qt::QueuedConnection);
            }
        }
    };

    PasswordDialog& dialog;
    const std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    const std::string service;
    std::function<void(ConsentResult)> done;
    bool ended = false;
};

} // namespace

PamConsent::PamConsent(std::string service) : service(std::move(service)) {}

std::string PamConsent::DefaultService() { return TESSARINE_PAM_SERVICE; }

void PamConsent::VerifyPassword(QWidget* owner, const QString& message, std::function<void(ConsentResult)> done) {
    const std::optional<std::string> account = CurrentAccount();
    if (owner == nullptr || !account || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        // No window to ask over, or no name to ask for: nothing can be shown. The answer still
        // comes later, as it would after a dialog.
        if (QCoreApplication* application = QCoreApplication::instance(); application != nullptr) {
            QTimer::singleShot(0, application, [done = std::move(done)] { done(ConsentResult::PromptFailed); });
        }
        return;
    }
    auto* dialog = new PasswordDialog(owner, QString::fromStdString(*account), message);
    new Session(*dialog, service, std::move(done));
    dialog->open();
}

} // namespace Tessarine::Win::Native
