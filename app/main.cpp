/*
 * Hands the command line to RunVorlane, whose result becomes the exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return vorlane::RunVorlane(argc, argv); }
