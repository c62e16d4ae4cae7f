/*
 * Program entry: StartAgainWithHugePages gets argv before Program::Main runs.
 */
#include "win/app/HugePages.h"
#include "win/app/Program.h"

int main(int argc, char** argv) {
    Tessarine::Win::App::StartAgainWithHugePages(argv);
    return Tessarine::Win::App::Program::Main(argc, argv);
}
