#pragma once

// The steps that run a frame's render here: fitting its render descriptions
// to this queue's folders, and turning the rendered OpenEXR image into the
// job's output files.

#include <string>

#include "BArray.h"
#include "BPath.h"
#include "BString.h"

// What a description edit needs to know of the queue and the job.
struct QUDescriptionContext {
  BPath mQueueTempFolder;  // the queue temporary folder
  BPath mEntryTempFolder;  // the job's temporary folder (pre-pass caches)
  bool mRemoted = false;   // the job came from another queue
  int mRenderThreads = 1;
};

// Edits one render description (scanline render state or path-tracer scene)
// in place; files it moves into a temporary place are appended to
// tempFiles. False when the file cannot be read, parsed or written back.
bool QUEditRenderDescription(const BPath& description, const QUDescriptionContext& context,
                             BArray<BPath>& tempFiles);

// The output file of a frame: "_" and the frame number in (at least) four
// digits before the output's extension.
BPath QUFrameOutputPath(const BPath& output, int frame);

// Converts a rendered OpenEXR file into the destination's format (by its
// extension, any case): a copy for "exr", Radiance HDR for "hdr", a layered
// PSD for "psd", otherwise 8-bit images. 0 when the destination was
// written, -1 otherwise.
int ConvertFile(const BPath& source, const BPath& destination, int compression);

// Whether ConvertFile can write outputs with this extension.
bool QUOutputFormatSupported(const BPath& output);
// Whether the output's format holds a picture of that size (a PSD file at
// most kEFIPsdMaxSide pixels a side; the other formats any the render node
// renders).
bool QUOutputHoldsSize(const BPath& output, int width, int height);

// Deletes a render description and the binary companion beside it (the same
// name with the extension "objs"), as a frame's render files go once used.
void QUDeleteRenderDescription(const BPath& description);

// The log line of a frame whose output could not be written (its render
// kept as image), with what is wrong with the output's folder when that is
// the cause; notKept: why the render could not be moved out of the
// temporary folder ("" when it was).
BString QUOutputNotWrittenText(const BPath& output, int frame, const BPath& image,
                               const std::string& notKept = std::string());
// Where the render of a frame whose output (the frame's own output file)
// could not be written is kept: the folder "KeptRenders" beside the queue's
// state file, and in it the output's folders and its name with ".exr"
// added (none when it ends so already). A later try of the frame replaces
// it; a frame of another output never does.
BPath QUKeptRenderPath(const BPath& output);
// Moves the rendered image of such a frame to its kept place: the queue
// empties its temporary folder whenever it starts or ends, and the log
// tells the user the render is kept. The path the render is at then: the
// kept one, or image itself when it could not be moved (why says why).
BPath QUKeepRender(const BPath& image, const BPath& output, std::string* why = nullptr);
// Why a file cannot be written in folder as the system says it ("No space
// left on device", "Read-only file system", ...); null when one can.
const char* QUFolderWriteFailure(const std::string& folder);
