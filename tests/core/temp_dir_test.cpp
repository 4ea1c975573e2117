/*
 * Checks where temporary files go and how they are opened. temp_dir() takes a per-user folder
 * under TMPDIR if private_folder_under() accepts it there, and otherwise goes elsewhere, while
 * open_private_file() creates files for the user alone. The tests steer this through the TMPDIR
 * environment variable, which belongs to the whole process, so they must not run side by side in
 * threads.
 */
#include "core/system/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/scoped_env.h"

using namespace Processing::VYN::Config;

namespace {

const std::string own_folder_name = "vyn-" + std::to_string(geteuid());

// The ASSERT lines leave only this helper, not the calling test. The empty check comes first
// because back() on an empty string is undefined.
void expect_private_folder(const std::string& path) {
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(path.back(), '/');
    struct stat info {};
    // The trailing slash is cut off because with it lstat would follow a symbolic link and report
    // the folder behind it.
    ASSERT_EQ(lstat(path.substr(0, path.size() - 1).c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
    EXPECT_EQ(info.st_uid, geteuid()) << path;
    EXPECT_EQ(info.st_mode & 0077, 0u) << path;
}

}  // namespace

TEST(temp_dir, is_a_private_folder_of_the_user_under_tmpdir) {
    scratch_folder base;
    scoped_env tmpdir("TMPDIR", base.path().c_str());
    const std::string dir = temp_dir();
    EXPECT_EQ(dir, base.path() + own_folder_name + "/");
    expect_private_folder(dir);
    EXPECT_EQ(temp_dir(), dir);  // the same folder every time
}

TEST(temp_dir, tmpdir_that_is_not_a_folder_falls_back_to_tmp) {
    scratch_folder base;
    const std::string file = base.write("plain-file", "x");
    // A file, a missing path and an empty value are all unusable. The expected result lies in the
    // machine's real /tmp, so that folder must be usable by the current user.
    for (const char* value : {file.c_str(), "/no/such/folder", ""}) {
        scoped_env tmpdir("TMPDIR", value);
        EXPECT_EQ(temp_dir(), "/tmp/" + own_folder_name + "/") << value;
    }
    scoped_env unset("TMPDIR", nullptr);
    EXPECT_EQ(temp_dir(), "/tmp/" + own_folder_name + "/");
}

TEST(temp_dir, never_uses_a_planted_link_or_a_folder_others_can_write) {
    scratch_folder base, elsewhere;
    scoped_env tmpdir("TMPDIR", base.path().c_str());
    const std::string planted = base.path() + own_folder_name;

    // The link leads to a folder of the same user, so only its being a link can be the reason for
    // the refusal.
    ASSERT_EQ(symlink(elsewhere.path().c_str(), planted.c_str()), 0);
    EXPECT_EQ(private_folder_under(base.path()), "");
    std::string dir = temp_dir();
    // rfind with position 0 tests for a prefix: any result but 0 means the folder is not under
    // TMPDIR.
    EXPECT_NE(dir.rfind(base.path(), 0), 0u) << dir;
    expect_private_folder(dir);
    // The name must be free again, or the mkdir below would fail with EEXIST.
    unlink(planted.c_str());

    ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    // A separate chmod is needed because mkdir filters its mode through the umask; with 022, a
    // requested 0777 would end up as 0755.
    chmod(planted.c_str(), 0777);
    EXPECT_EQ(private_folder_under(base.path()), "");
    dir = temp_dir();
    EXPECT_NE(dir.rfind(base.path(), 0), 0u) << dir;
    expect_private_folder(dir);
}

TEST(temp_dir, a_folder_of_another_user_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    scratch_folder base;
    const std::string planted = base.path() + own_folder_name;
    ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    // The mode stays 0700, so the foreign owner is the only thing left to object to.
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(private_folder_under(base.path()), "");
    scoped_env tmpdir("TMPDIR", base.path().c_str());
    expect_private_folder(temp_dir());
    EXPECT_NE(temp_dir(), planted + "/");
}

TEST(open_private_file, creates_0600_closes_on_exec_and_never_follows_a_link) {
    scratch_folder folder;
    const std::string path = folder.path() + "vyn_log_1.txt";
    // With an empty umask the 0600 checked below must come from the function itself. The old mask
    // is restored before the first ASSERT, so a failure cannot leak it into later tests.
    const mode_t old_mask = umask(0);
    int fd = open_private_file(path, O_WRONLY | O_CREAT | O_APPEND);
    umask(old_mask);
    ASSERT_GE(fd, 0);
    struct stat info {};
    fstat(fd, &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);

    const std::string target = folder.write("victim.txt", "keep");
    const std::string link = folder.path() + "QOR_SEND_X";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Cleared so that the ELOOP below is known to come from this call.
    errno = 0;
    EXPECT_EQ(open_private_file(link, O_WRONLY | O_CREAT | O_APPEND), -1);
    EXPECT_EQ(errno, ELOOP);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}
