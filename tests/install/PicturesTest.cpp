// The demo's pictures of the console, drawn offscreen by tarnwickshots: the
// demo prints what the tool says, so it says which pictures it saved and
// nothing of the offscreen platform's limits.

#include "Database.h"
#include "InstallSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tarnwick::installtest;

TEST(PicturesTest, OffscreenDrawingSaysOnlyWhichPicturesItSaved)
{
    Sandbox sandbox;
    sandbox.makeDatabase()->exec(
        "insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name) values ('127.4.20.9', 'x', 'lab')");
    const std::string screens = sandbox.file("screens");
    auto drawn = run({tarnwick::testutils::binaryFolder() + "/tarnwickshots", sandbox.path().string(), screens}, sandbox,
                     {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + sandbox.path().string()});
    EXPECT_EQ(drawn.status, 0) << drawn.output;
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(screens)) {
        ++pictures;
        EXPECT_NE(drawn.output.find(entry.path().string() + "\n"), std::string::npos)
            << entry.path() << " not named in:\n" << drawn.output;
        EXPECT_GT(fs::file_size(entry.path()), 1000u) << entry.path();
    }
    EXPECT_GE(pictures, 4u);
    EXPECT_EQ(drawn.output.find("propagateSizeHints"), std::string::npos) << drawn.output;
    // Every line names a picture.
    std::size_t lines = 0;
    for (char c : drawn.output)
        lines += c == '\n';
    EXPECT_EQ(lines, pictures) << drawn.output;
}

}  // namespace
