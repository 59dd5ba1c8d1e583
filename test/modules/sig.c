/* A module whose initialisation leaves (error "init") pending and
   returns 0.  */

#include "tolva-module.h"

int
tolva_module_init (struct tolva_runtime *runtime)
{
  struct tolva_env *env = runtime->get_environment (runtime);
  tolva_value message = env->make_string (env, "init", 4);
  tolva_value data = env->funcall (env, env->intern (env, "list"), 1, &message);
  env->non_local_exit_signal (env, env->intern (env, "error"), data);
  return 0;
}
