// Small file and text utilities. Paths given here are already board paths,
// opened through files.
#pragma once

namespace solvane {

class Files;
struct Platform;

// Writes text into an existing file (never creates it). 0 when opened, -1 not.
int echo(Files& files, const char* text, const char* path);
int echoe(Files& files, const char* text, const char* path);
// First line of the file into buffer (fgets semantics). 1 when read, else 0.
int readln(Files& files, char* buffer, int size, const char* path);
// Value word of a "[SECTION]" in the boot configuration file, inside line;
// null when there is none.
char* get_cfg_option(Files& files, const char* section, const char* path, char* line, int size);
int get_line(Files& files, int index, char* buffer, int size, const char* path);
const char* get_fileName(const char* path);
int file_exists(Files& files, const char* path);
int grep_file(Files& files, const char* needle, const char* path, char* buffer, int size);
// As grep_file over a command's standard output, read through a pipe.
int grep_cmd(Platform& os, const char* needle, const char* command, char* buffer, int size);
// Rewrites one line of a text file through a private temporary file beside
// it, renamed over the target. 1 on success, 0 on failure.
int alter_file(Files& files, int index, const char* text, const char* path);
int switch_comment(Files& files, int index, int comment, const char* path);

}  // namespace solvane
