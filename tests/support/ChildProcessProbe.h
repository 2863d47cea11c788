#pragma once

// What the kernel says of a process this test process may have started: whether it is still
// a child of ours, and in which state (a zombie shows as 'Z' until someone collects it).

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace childprobe
{
    /** The state letter of the process ('R', 'S', 'Z', ...) while it is a child of this
        process, or 0 once it is not (collected, or its id now names another's process). */
    inline char stateOfChild (int pid)
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
        std::string stat;
        if (! std::getline (file, stat))
            return 0;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const auto close = stat.rfind (')');
        if (close == std::string::npos)
            return 0;
        std::istringstream rest (stat.substr (close + 1));
        char state = 0;
        long parent = 0;
        if (! (rest >> state >> parent) || parent != (long) getpid())
            return 0;
        return state;
    }
}
