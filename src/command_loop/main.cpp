#include "command_loop/tolva.h"

int
main (int argc, char **argv)
{
  return tolva_main (argc, argv);
}
