#include "win/app/Program.h"

int main(int argc, char** argv) {
    return Tessarine::Win::App::Program::Main(argc, argv);
}
