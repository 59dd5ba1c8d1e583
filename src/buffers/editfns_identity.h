// User, group and host identity.
#pragma once

// Fill `system-name', the login names, `user-full-name' and
// `operating-system-release' from the system and the environment.
// Run on every start-up.
void init_editfns (void);
