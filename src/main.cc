/*
 * Passes the command line to cmd::Main, whose result becomes the exit status.
 */
#include "cmd/root.h"

int main(int argc, char** argv) { return tovrel::cmd::Main(argc, argv); }
