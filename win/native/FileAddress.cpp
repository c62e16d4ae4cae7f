#include "win/native/FileAddress.h"

#include <QSysInfo>
#include <QUrl>

namespace Tessarine::Win::Native {

FileAddress FileAddress::Read(const QByteArray& encoded) {
    FileAddress address;
    // Tolerant: some programs leave spaces or UTF-8 in their lists unescaped.
    const QUrl url = QUrl::fromEncoded(encoded.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare(u"file"_qs, Qt::CaseInsensitive) != 0) {
        return address;
    }
    // QUrl gives host names in lower case. Some programs write this computer's own host name into
    // the addresses they offer: that name is this computer too.
    const QString host = url.host();
    if (!host.isEmpty() && host != u"localhost"_qs &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
        address.At = Where::OtherComputer;
        address.Host = host;
        return address;
    }
    const QByteArray rawPath = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!rawPath.startsWith('/') || rawPath.contains('\0')) {
        return address;
    }
    address.At = Where::ThisComputer;
    address.Path = rawPath.toStdString();
    return address;
}

} // namespace Tessarine::Win::Native
