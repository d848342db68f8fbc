/*
 * Opens inputs and outputs and reports what fails. An OutputFile goes from open or adopt through
 * writes on its stream to commit or abandon; the staged-output functions do the temporary file and
 * the rename. Both endings clear file_ first, so the destructor's abandon does nothing after a
 * commit. An output written in place is remembered by device and inode, and remove_made compares
 * these before it deletes.
 */
#include "common/checked_file.h"

#include <sys/stat.h>

#include "common/file_check.h"

namespace common {

void report_file(const char* message, const std::string& path) {
    // message is itself the printf format, so it must hold a single %s; msg_cant_decode_audio
    // takes two arguments and cannot be passed here.
    fprintf(stderr, message, path.c_str());
}

bool names_one_of(const std::string& path, const std::vector<std::string>& others) {
    for (const std::string& other : others)
        if (same_file(path, other)) return true;
    return false;
}

bool refuse_output(const std::string& path, const std::vector<std::string>& forbidden,
                   const char* refusal) {
    if (!names_one_of(path, forbidden)) return false;
    report_file(refusal, path);
    return true;
}

FILE* open_input(const std::string& path, const char* message, bool refuse_directory) {
    FILE* f = fopen(path.c_str(), "rb");
    struct stat st;
    // Examines the open stream rather than the path, so the answer is about what was really
    // opened.
    if (f && refuse_directory && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        f = nullptr;
    }
    if (!f) report_file(message, path);
    return f;
}

bool InputFile::open(const std::string& path, const char* message, bool refuse_directory) {
    close();
    file_ = open_input(path, message, refuse_directory);
    return file_ != nullptr;
}

bool InputFile::read_failed() const { return file_ && ferror(file_) != 0; }

void InputFile::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
}

bool OutputFile::open(const std::string& path, const std::vector<std::string>& forbidden,
                      const char* refusal, const char* mode) {
    abandon();
    path_ = path;
    // Has to come before staged_open, since opening in place with "wb" would already empty the
    // forbidden file.
    if (refuse_output(path, forbidden, refusal)) return false;
    file_ = staged_open(staged_, path, mode);
    if (!file_) {
        report_file(msg_cant_open_output, path);
        return false;
    }
    // written in place: what it makes there is removed unless committed
    struct stat st;
    // With a temporary path regular_ stays false: the final file is then not this output's to
    // remove, and staged_abandon deletes the temporary one.
    regular_ = staged_.temp_path.empty() && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
    device_ = regular_ ? static_cast<uint64_t>(st.st_dev) : 0;
    inode_ = regular_ ? static_cast<uint64_t>(st.st_ino) : 0;
    return true;
}

void OutputFile::adopt(FILE* stream, const std::string& name) {
    abandon();
    path_ = name;
    file_ = stream;
    staged_ = StagedOutput();
    staged_.path = name;
    staged_.file = stream;
    regular_ = false;  // nothing of it is ever removed
}

bool OutputFile::commit() {
    if (!file_) return false;
    file_ = nullptr;
    const bool ok = staged_commit(staged_);  // renames the temporary file over the final one
    if (!ok) remove_made();
    regular_ = false;
    return ok;
}

void OutputFile::abandon() {
    if (!file_) return;
    file_ = nullptr;
    staged_abandon(staged_);  // removes the temporary file
    remove_made();
    regular_ = false;
}

void OutputFile::remove_made() {
    struct stat st;
    // lstat does not follow a link, so a symbolic link now at the path is not a regular file and
    // stays.
    if (!regular_ || lstat(path_.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == device_ &&
        static_cast<uint64_t>(st.st_ino) == inode_)
        remove(path_.c_str());
}

}  // namespace common
