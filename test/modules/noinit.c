/* A shared library without the module entry point.  */

int
not_a_module (void)
{
  return 0;
}
