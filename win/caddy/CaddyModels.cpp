/*
 * Reads the disk and case models, from the program's resources or from a file beside the program,
 * and turns each model's JSON extras into the shutter travel or the metres scale. LoadDisk and
 * CaseFromBytes both parse with Glb::Load and Texture::Decode and then read the extras. Extras of
 * the wrong shape throw GlbError, while a missing or unusable travel falls back to the default.
 * LoadCase uses the resource only when no "case.glb" exists in the folder.
 */
#include "win/caddy/CaddyModels.h"

#include "win/scene/Texture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Tessarine::Win::Caddy {

using Scene::Glb;
using Scene::GlbError;

namespace {

std::vector<uint8_t> Bytes(const QByteArray& data) {
    return std::vector<uint8_t>(data.begin(), data.end());
}

QJsonObject ExtrasObject(const QJsonValue& extras) {
    if (!extras.isObject()) {
        throw GlbError(GlbError::Kind::Json, "The model's extras are not an object.");
    }
    return extras.toObject();
}

} // namespace

std::optional<std::vector<uint8_t>> CaddyModels::ReadResource(const QString& name) {
    // The ":/" prefix reads from Qt's resource system, not from disk.
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return Bytes(file.readAll());
}

float CaddyModels::ShutterTravel(const std::optional<QJsonValue>& extras) {
    if (!extras) {
        return DefaultShutterTravel;
    }
    // A value of "shutter" that is absent counts as unstated; one that is present but not an
    // object is an error.
    const QJsonValue shutter = ExtrasObject(*extras).value(QLatin1String("shutter"));
    if (shutter.isUndefined()) {
        return DefaultShutterTravel;
    }
    if (!shutter.isObject()) {
        throw GlbError(GlbError::Kind::Json, "The model's \"shutter\" is not an object.");
    }
    const QJsonValue travel = shutter.toObject().value(QLatin1String("travel_mm"));
    if (!travel.isDouble()) {
        return DefaultShutterTravel;
    }
    const double mm = travel.toDouble();
    // This test comes before the range test, so a number like 1e300 throws rather than quietly
    // taking the default.
    if (std::abs(mm) > FLT_MAX) {
        throw GlbError(GlbError::Kind::Json, "The model's \"travel_mm\" does not fit a 32-bit float.");
    }
    // A travel the disk cannot have would slide the shutter off the disk; the usual one stands in.
    if (!(mm >= 0 && mm <= MaxShutterTravel)) {
        return DefaultShutterTravel;
    }
    return float(mm);
}

bool CaddyModels::InMetres(const std::optional<QJsonValue>& extras) {
    if (!extras) {
        return false;
    }
    const QJsonValue units = ExtrasObject(*extras).value(QLatin1String("units"));
    // An absent or null "units" means millimetres; only the exact, case-sensitive string "metres"
    // scales.
    if (units.isUndefined() || units.isNull()) {
        return false;
    }
    if (!units.isString()) {
        throw GlbError(GlbError::Kind::Json, "The model's \"units\" is not a string.");
    }
    return units.toString() == QLatin1String("metres");
}

CaddyModels::Disk CaddyModels::LoadDisk() {
    const auto bytes = ReadResource(QStringLiteral("diskette.glb"));
    if (!bytes) {
        throw std::runtime_error("The disk model is missing from the app.");
    }
    const Glb::Model model = Glb::Load(*bytes, Scene::Texture::Decode);
    return {model.Root, ShutterTravel(model.Extras)};
}

std::shared_ptr<Scene::Node> CaddyModels::CaseFromBytes(std::span<const uint8_t> bytes) {
    const Glb::Model model = Glb::Load(bytes, Scene::Texture::Decode);
    // The scale goes on a new wrapper node, so the model root's own transform is left as the file
    // set it.
    auto node = std::make_shared<Scene::Node>("Case");
    node->Add(model.Root);
    if (InMetres(model.Extras)) {
        // 1000 turns the model's metres into the scene's millimetres.
        node->Scale = {1000, 1000, 1000};
    }
    return node;
}

std::shared_ptr<Scene::Node> CaddyModels::LoadCase() {
    return LoadCase(QCoreApplication::applicationDirPath());
}

std::shared_ptr<Scene::Node> CaddyModels::LoadCase(const QString& programFolder) {
    const QString path = QDir(programFolder).filePath(QStringLiteral("case.glb"));
    const QFileInfo info(path);
    std::optional<std::vector<uint8_t>> bytes;
    // A path that exists but is a folder or device is refused below rather than falling back to
    // the built-in case.
    if (info.exists()) {
        // Read only a regular file of sensible size: a FIFO or device would hang start-up.
        if (!info.isFile() || info.size() > MaxCaseFileBytes) {
            throw std::runtime_error("The case model " + path.toStdString() +
                                     " is not a file of at most 64 MiB that Tessarine can read.");
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("The case model " + path.toStdString() + " could not be read (" +
                                     file.errorString().toStdString() + ").");
        }
        // At most one byte past the limit is read, so a file that grew after the size check still
        // cannot take unbounded memory.
        bytes = Bytes(file.read(MaxCaseFileBytes + 1));
    } else {
        bytes = ReadResource(QStringLiteral("case.glb"));
    }
    // Only the resource branch can leave bytes empty; a file beside the program has either been
    // read or thrown.
    if (!bytes) {
        return nullptr;
    }
    return CaseFromBytes(*bytes);
}

} // namespace Tessarine::Win::Caddy
