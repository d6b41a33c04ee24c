// dravo-app process entry.
#include "app/startup.h"

int main(int argc, char** argv) { return dravo::app::run_application(argc, argv); }
