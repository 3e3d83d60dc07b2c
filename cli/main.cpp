// zembrix's entry point.
#include "zembrix.h"

int main(int argc, char **argv) { return zembrix_main(argc, argv); }
