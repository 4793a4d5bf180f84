#pragma once

// The render nodes this queue starts are noted by process id in the queue's
// own folder while they run. A run of the queue that was killed leaves its
// nodes running; the next run ends those, and only those: the ports the
// nodes listen on are shared by every program on the machine, and a node
// found there may be another queue's, or one a user started by hand.

#include <string>

#include "BString.h"

class BProcess;

enum class QUNodeKind { kParse, kRender };

// Notes the node of that kind now running (its process id).
void QUNoteOwnNode(QUNodeKind kind, long processId);
// The noted node has ended (or was put away).
void QUForgetOwnNode(QUNodeKind kind);

// Ends the node of that kind an earlier run left behind: the process noted
// in the queue's folder, when it still runs nodeProgram with the queue
// temporary folder queueTemp among its arguments. The note is dropped in any
// case. True when such a node was found (and ended); *what then says which.
bool QUEndOwnLeftoverNode(QUNodeKind kind, const std::string& nodeProgram, const std::string& queueTemp,
                          std::string* what);

// What a node that failed said last (its output's last lines, kept by the
// process layer), to follow a log line about the failure: "; its last
// output:" and the lines, indented. Empty when it said nothing.
BString QUNodeLastWords(const BProcess* node);
