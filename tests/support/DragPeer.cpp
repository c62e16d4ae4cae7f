// Another program on the same X display for drag-and-drop tests: either a drag source that offers
// the given data when pressed, or a drop target that takes or refuses a dropped file. The test
// moves the pointer; this program reports on stdout, one line each: "ready" once its window is up,
// then "result copy|move|ignore" (source), or for a target "offered <types>" on the drop and then
// "dropped <copied file>" / "refused" / "failed <file>".
//
//   DragPeer source <x> <y> (<mime type> <text>)...   text/x-moz-url is sent as UTF-16, like browsers do
//   DragPeer target <x> <y> <mode> <folder for copies>
//   DragPeer field <x> <y> <anything>   a one-line text field, as in any Qt program: it says
//                                       "text <characters>" whenever its text changes (a paste)
//
// Target modes: copy or move take the file named by the dropped URL; refuse turns the file away
// while it is held over the window; fail welcomes it while held over, then turns the drop down, as
// a program does that cannot read the file; sandboxed reads the file only through the desktop's
// file-transfer portal, as a program does whose /tmp is not the sender's.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

void Say(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class Source : public QWidget {
public:
    explicit Source(std::vector<std::pair<QString, QByteArray>> offered) : offered(std::move(offered)) {}

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        for (const auto& [type, bytes] : offered) {
            data->setData(type, bytes);
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        Say(done == Qt::CopyAction   ? u"result copy"_qs
            : done == Qt::MoveAction ? u"result move"_qs
            : done == Qt::LinkAction ? u"result link"_qs
                                     : u"result ignore"_qs);
        // The target fetches the data after the drop, and may be slow: this program stays until the
        // test ends it.
    }

private:
    std::vector<std::pair<QString, QByteArray>> offered;
};

class Target : public QWidget {
public:
    Target(QString mode, QString folder) : mode(std::move(mode)), folder(std::move(folder)) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { Answer(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Answer(*event); }
    void dropEvent(QDropEvent* event) override {
        Say(u"offered "_qs + event->mimeData()->formats().join(u' '));
        const QString from = mode == u"sandboxed"_qs ? FromPortal(*event->mimeData())
                                                     : event->mimeData()->urls().value(0).toLocalFile();
        if (mode == u"refuse"_qs || mode == u"fail"_qs || from.isEmpty()) {
            event->ignore();
            Say(u"refused"_qs);
            return;
        }
        // Copied at once, as a file manager would, before the source may delete its file.
        const QString to = QDir(folder).filePath(QFileInfo(from).fileName());
        QFile::remove(to);
        const bool copied = QFile::copy(from, to);
        Answer(*event);
        Say(copied ? u"dropped "_qs + to : u"failed "_qs + from);
    }

private:
    // The first file of the portal transfer the drop names, as the portal hands it to this program.
    static QString FromPortal(const QMimeData& data) {
        QByteArray key = data.data(u"application/vnd.portal.filetransfer"_qs);
        key.truncate(key.indexOf('\0') >= 0 ? key.indexOf('\0') : key.size());
        if (key.isEmpty()) {
            return {};
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            u"org.freedesktop.portal.Documents"_qs, u"/org/freedesktop/portal/documents"_qs,
            u"org.freedesktop.portal.FileTransfer"_qs, u"RetrieveFiles"_qs);
        call << QString::fromUtf8(key) << QVariantMap();
        const QDBusReply<QStringList> files = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        return files.isValid() ? files.value().value(0) : QString();
    }

    void Answer(QDropEvent& event) {
        if (mode == u"refuse"_qs) {
            event.ignore();
            return;
        }
        event.setDropAction(mode == u"move"_qs ? Qt::MoveAction : Qt::CopyAction);
        event.accept();
    }

    QString mode;
    QString folder;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        return 2;
    }
    std::unique_ptr<QWidget> window;
    if (args[1] == u"source"_qs) {
        std::vector<std::pair<QString, QByteArray>> offered;
        for (qsizetype i = 4; i + 1 < args.size(); i += 2) {
            const QString& text = args[i + 1];
            offered.emplace_back(
                args[i], args[i] == u"text/x-moz-url"_qs
                             ? QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)
                             : text.toUtf8());
        }
        window = std::make_unique<Source>(std::move(offered));
    } else if (args[1] == u"target"_qs && args.size() == 6) {
        window = std::make_unique<Target>(args[4], args[5]);
    } else if (args[1] == u"field"_qs) {
        auto field = std::make_unique<QLineEdit>();
        QObject::connect(field.get(), &QLineEdit::textChanged,
                         [](const QString& text) { Say(u"text "_qs + QString::number(text.size())); });
        window = std::move(field);
    } else {
        return 2;
    }
    window->setGeometry(args[2].toInt(), args[3].toInt(), 200, 200);
    window->setWindowTitle(u"DragPeer"_qs);
    if (args[1] != u"field"_qs) {
        // The keyboard stays with the window under test, where a test may press Esc.
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
    window->show();
    QTimer::singleShot(300, [] { Say(u"ready"_qs); });
    return app.exec();
}
