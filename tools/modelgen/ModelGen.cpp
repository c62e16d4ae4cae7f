// Writes diskette.glb and case.glb into the folder given as its one argument. The output depends on
// nothing but this program, so every build carries byte-identical models.

#include "Models.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!WriteFile(folder + "/diskette.glb", Tessarine::ModelGen::MakeDiskette()) ||
        !WriteFile(folder + "/case.glb", Tessarine::ModelGen::MakeCase())) {
        std::fprintf(stderr, "could not write the models into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
