#pragma once

#include <string>

// Where this host keeps the folders that programs ask for by purpose. Every
// result is an absolute path without a trailing slash, or empty when the
// folder cannot be found or made. Per-user folders that do not exist yet are
// made, private to the user (0700); folders shared by all users are only
// looked up.

// The user's home folder: $HOME, else the password database entry.
std::string HostHomeFolder();

// Per-user temporary folder: a folder private to the user inside $TMPDIR
// (else /tmp). It is made when missing and accepted only when it is a real
// folder (not a link) owned by the user; its permissions are then 0700.
std::string HostUserTemporaryFolder();

// Makes the folder when missing and accepts it only when it is a real folder
// (not a link) owned by the user, whose permissions then become 0700. The
// folder, or empty.
std::string HostPrivateFolder(const std::string& dir);

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share.
std::string HostUserDataFolder();

// Per-user settings: $XDG_CONFIG_HOME, else ~/.config.
std::string HostUserConfigFolder();

// The user's documents folder: ~/Documents.
std::string HostUserDocumentsFolder();

// The user's desktop folder: ~/Desktop (not made).
std::string HostUserDesktopFolder();

// Application data for all users of the machine: /usr/local/share.
std::string HostLocalDataFolder();

// Documents for all users of the machine: /usr/local/share/doc.
std::string HostLocalDocumentsFolder();

// Data shared between the users of the machine: /usr/local/share.
std::string HostSharedUserDataFolder();

// The folder a group of cooperating programs shares, named by its group
// identifier: a folder private to the user inside the user data folder. Empty
// for an identifier that is empty, ".", "..", or holds a "/".
std::string HostAppGroupFolder(const char* groupIdentifier);

// Makes the folder and its missing parents with permission bits 0700 (folders
// that exist are left as they are). True when the folder exists afterwards.
bool HostMakePrivateFolder(const std::string& path);
