/*
 * Hands the arguments after the program's name to UpdateInstaller::run.
 */
#include "velmot/lifecycle/UpdateInstaller.hpp"

int main(int argc, char** argv) { return velmot::UpdateInstaller::run({ argv + 1, argv + argc }); }
