#pragma once

#include "commands/CommandSupport.h"

// The host tool's commands, one a file; main's usage text says what each does. Each takes
// the arguments after the command word, throws UsageError for ones it cannot take and
// returns the exit status.
namespace tidewarp::host::commands
{

int commandInfo (Arguments& args);
int commandRender (Arguments& args);
int commandSaveState (Arguments& args);
int commandLoadState (Arguments& args);
int commandScreenshot (Arguments& args);
int commandKeyboard (Arguments& args);
int commandEditorCycle (Arguments& args);

} // namespace tidewarp::host::commands
