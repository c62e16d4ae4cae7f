#pragma once
// The program's two models and the pictures printed on them, all drawn here.

#include "Png.h"

#include <cstdint>
#include <vector>

namespace Tessarine::ModelGen {

std::vector<uint8_t> MakeDiskette();
std::vector<uint8_t> MakeCase();

// PNG pictures: the diskette's blank label, the index card stuck on the lid, and the logo printed on
// the smoked lid (transparent around its tiles).
std::vector<uint8_t> BlankLabel();
std::vector<uint8_t> CaseSticker();
std::vector<uint8_t> CaseLogo();

} // namespace Tessarine::ModelGen
