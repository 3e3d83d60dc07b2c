// What the output files and their commits share: the names of temporaries
// beside a target, and the files and folders that the outputs of the
// process hold for the moment, known so that remove_temporaries() can remove
// them from a signal handler (only atomic loads and stores, unlink and rmdir
// touch those lists).
#pragma once

#include <string>

namespace volkra::temporaries {

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string &path);

// A name for a new temporary beside `target`, ".NAME.volkra-XXXXXX" with six
// random characters, or ".volkra-XXXXXX" in the same folder when `short_form`
// (a target whose name leaves no room). Taking it (an exclusive create, a
// link) settles whether it is free.
std::string beside(const std::string &target, bool short_form = false);

// A temporary file, removed by remove_temporaries() until it is forgotten.
// The name must stay valid, unchanged, until then.
void remember_file(const char *name);
void forget_file(const char *name);

// A folder made for a run's outputs, removed (when empty) after the files.
void remember_folder(const char *name);
void forget_folder(const char *name);

// Removes every file, then every folder, remembered now.
void remove_all();

}  // namespace volkra::temporaries
