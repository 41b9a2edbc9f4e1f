/*
 * Entry point: hands the command line to run and exits with its status.
 */
#include "run.hpp"

int main(int argc, char** argv) { return morel::run(argc, argv); }
