// GPIO lines through sysfs under the board root, opened through the
// platform's files. Every call opens the file it needs, does one write or read and closes it; the output levels go
// through the platform's output lines.
#pragma once

#include <optional>
#include <string>

namespace solvane {

class BoardRoot;
class Files;
struct Platform;

int PinAddToWorkspace(Files& files, const BoardRoot& root, const char* pin);
int PinSetDirectionOut(Files& files, const BoardRoot& root, const char* pin);
int PinSetDirectionIn(Files& files, const BoardRoot& root, const char* pin);
// The board form of a line's value file, the file the calls below use.
std::string PinValuePath(const BoardRoot& root, const char* pin);
// The level as decimal text, written in place (LineOutputs::set).
int PinSetOutput(Platform& os, const char* pin, int level);
// The text over the truncated value file, as the panel shows its lines
// (LineOutputs::put).
int PinSetText(Platform& os, const char* pin, const char* text);
// The level in the value file; 0 also when the file cannot be read.
int PinGetInput(Files& files, const BoardRoot& root, const char* pin);
// The level, or nullopt when the value file cannot be opened or read or
// holds no digit. For the active-low buttons, where such a line must not
// count as 0.
std::optional<int> PinReadInput(Files& files, const BoardRoot& root, const char* pin);
// For inputs whose 0 means a fault (status, antenna): the level; 0 when the
// value file cannot be opened or read, as PinGetInput; kNoLevel when it was
// read but holds no digit, so such a file never reads as a fault.
inline constexpr int kNoLevel = -1;
int PinGetLevel(Files& files, const BoardRoot& root, const char* pin);
int GpioSetEdge(Files& files, const BoardRoot& root, int pin, const char* edge);
// A descriptor of a line's value file for poll(2), opened on the host: the
// daemon itself watches its input lines through the platform's LineOpener.
int GpioFdOpen(const BoardRoot& root, int pin);
int GpioFdClose(int fd);
const char* GetExportString();
// Write the appliance path (without the board root) into buffer, which must
// hold 64 bytes; return its length.
int GetDirectionString(const char* pin, char* buffer);
int GetValueString(const char* pin, char* buffer);

}  // namespace solvane
