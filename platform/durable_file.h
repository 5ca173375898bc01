// A file that one process at a time keeps open to append records to, each
// batch flushed to the disk, and that is replaced whole when it is
// rewritten. Mechanism only: what the file holds and when it is written is
// the caller's.
//
// The lock: a second DurableOpen of the same path, from this process or
// another, fails with kHeld while the first holder keeps the file open. On
// Linux it is an flock on the file itself (a rewrite locks the new file
// before it takes the old one's place); on Windows a lock file beside it
// (path + ".lock"), opened with no sharing and deleted when it is closed,
// also when the holder dies.
#pragma once

#include <cstdint>
#include <string>

// An open, locked file; null when none.
struct DurableFile;

enum class DurableOpenResult { kOpened, kHeld, kFailed };

// Opens path for reading and appending, creating it when missing, and takes
// its lock without waiting. A file without any write permission bit is
// refused, also for root, as the read-only attribute refuses it on Windows.
// On kHeld and kFailed *file is null and error holds the system's text.
DurableOpenResult DurableOpen(const char* path, DurableFile** file, std::string* error);

// Reads the whole file from its start into contents.
bool DurableReadAll(DurableFile* file, std::string* contents, std::string* error);

// Writes every byte at the file's end (one system call when the system takes
// them all at once).
bool DurableAppend(DurableFile* file, const char* data, size_t size, std::string* error);

// Flushes the file's data to the disk (fdatasync; FlushFileBuffers).
bool DurableFlushData(DurableFile* file, std::string* error);

// Cuts the file to its first length bytes.
bool DurableTruncate(DurableFile* file, uint64_t length, std::string* error);

// Flushes the folder that holds path, so that a name made or renamed in it
// lasts (Linux; on Windows the file system journals its folders and the
// rename below writes through, so there is nothing to do).
bool DurableFlushFolder(const char* path, std::string* error);

// Closes the file and releases its lock; null is ignored.
void DurableClose(DurableFile* file);

// The temporary file that a rewrite of path writes first: path + ".tmp",
// in the same folder.
std::string DurableTemporaryPath(const char* path);

// Writes contents into the temporary file of path, made afresh, and flushes
// it to the disk. It stays open (and, on Linux, locked) for DurablePutInPlace.
bool DurableWriteTemporary(const char* path, const std::string& contents,
                           DurableFile** temporary, std::string* error);

// Renames the temporary file over path (on Windows with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) and makes it *file,
// open and locked, the old file closed; the lock is held throughout. On
// Linux the new file takes the old one's mode (and, for root, its owner).
// On false the old file is still in place and is *file, and the temporary
// is closed and removed (Windows, which closes the old file for the rename,
// opens it again; should that fail too, every later call on *file fails).
// The folder is not flushed here (DurableFlushFolder).
bool DurablePutInPlace(const char* path, DurableFile** file, DurableFile* temporary,
                       std::string* error);

// Renames from to `to`, failing when `to` exists: nothing is overwritten.
bool DurableRenameAside(const char* from, const char* to, std::string* error);

// Whether DurableOpen could write the file at path, from a look alone
// (nothing is made or opened for writing): a regular file with a write
// permission bit (on Windows without the read-only attribute) that this
// process may write, or, when nothing is there, a folder that it may make a
// file in. False, with the system's text of why, otherwise.
bool DurableWritable(const char* path, std::string* error);

// Removes the file at path; true when it is gone (or was never there).
bool DurableRemove(const char* path);
