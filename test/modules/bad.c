/* A module whose initialisation refuses the load.  */

#include "tolva-module.h"

int
tolva_module_init (struct tolva_runtime *runtime)
{
  return 7;
}
