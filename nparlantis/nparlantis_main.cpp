// nparlantis: the Domino server task "parlantis".
#include "TaskMain.h"

int main(int argc, char** argv) { return nparlantis::programMain(argc, argv); }
