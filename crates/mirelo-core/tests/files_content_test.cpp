/*
 * Exercises reading, writing and previewing of files against real files in a temporary folder.
 * Reading is strict: text that is too large, is not UTF-8 or is not in a regular file comes back
 * as an error with a fixed message. Previewing is lenient: the same large or undecodable content
 * gives a record of kind "binary" instead. The tests also fix the JSON form of both records, the
 * limits to the byte, and the table from extension to MIME type that previews draw on.
 */
#include "mirelo/files.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "mirelo_test.hpp"

namespace fs = std::filesystem;
using mirelo::ErrorKind;
using mirelo::test::read_text;
using mirelo::test::TempDir;
using mirelo::test::write_text;

namespace {

// A file of `size` bytes without writing them (a hole reads as zero bytes).
void sparse_file(const fs::path& p, std::uintmax_t size) {
    // The file has to exist before resize_file can stretch it.
    write_text(p, "");
    fs::resize_file(p, size);
}

} // namespace

TEST(Utf8Test, AcceptsWellFormedAndRefusesEveryIllFormedShape) {
    EXPECT_TRUE(mirelo::is_valid_utf8(""));
    EXPECT_TRUE(mirelo::is_valid_utf8("plain ascii text, long enough for words"));
    EXPECT_TRUE(mirelo::is_valid_utf8("\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    // In order: a byte that UTF-8 does not use, "/" in two bytes and again in three where one is
    // enough, the surrogate U+D800, U+110000 just past the last code point, a lead byte without
    // its follower, a sequence cut short after eight ASCII bytes, and a lone continuation byte.
    // The eight letters fill a 64-bit word, so the bad part sits just behind it.
    for (std::string_view bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80", "\xC3", "abcdefgh\xE2\x82", "\x80"}) {
        EXPECT_FALSE(mirelo::is_valid_utf8(bad)) << fmt::format("{:02x}", fmt::join(bad, " "));
    }
    // The literals are split because "b" is a hex digit and would otherwise join the escape before
    // it. The cut sequence E2 82 becomes one replacement character, not two.
    EXPECT_EQ(mirelo::to_text_lossy("a\xFF"
                                    "b\xE2\x82"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(ReadTextFileTest, ReadsTextWithItsLineEnding) {
    TempDir dir;
    struct Case {
        std::string content;
        std::string line_ending;
    };
    // A single CRLF anywhere makes the file "CRLF", even beside plain LF lines; a lone CR does not
    // count, and a file without line ends is "LF". The byte order mark stays in the content and
    // counts towards the size.
    for (const auto& c : {Case{"a\nb\n", "LF"}, Case{"a\nb\r\n", "CRLF"}, Case{"", "LF"},
                          Case{"\xEF\xBB\xBFmixed\r\nends\n", "CRLF"}, Case{"lone\rcr", "LF"}}) {
        auto file = dir / "f.txt";
        write_text(file, c.content);
        auto r = mirelo::read_text_file(file);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(r->content, c.content);
        EXPECT_EQ(r->line_ending, c.line_ending);
        EXPECT_EQ(r->encoding, "UTF-8");
        EXPECT_EQ(r->size_bytes, c.content.size());
        EXPECT_EQ(r->path, file.string());
    }
    // Uses the file that the last case of the loop left behind, "lone\rcr" with 7 bytes.
    // ordered_json keeps the order of insertion, so the comparison fixes the order of the keys as
    // well.
    nlohmann::ordered_json j = *mirelo::read_text_file(dir / "f.txt");
    EXPECT_EQ(j.dump(), fmt::format(R"({{"path":"{}","content":"lone\rcr","line_ending":"LF",)"
                                    R"("encoding":"UTF-8","size_bytes":7}})",
                                    (dir / "f.txt").string()));
}

TEST(ReadTextFileTest, LimitIsInclusive) {
    TempDir dir;
    auto file = dir / "big.txt";
    write_text(file, std::string(mirelo::kTextLimit, 'a'));
    auto exact = mirelo::read_text_file(file);
    ASSERT_TRUE(exact.has_value()) << exact.error().display();
    EXPECT_EQ(exact->content.size(), 5242880u);

    // One byte over: 5 * 1024 * 1024 = 5242880 is accepted and 5242881 is refused.
    write_text(file, std::string(mirelo::kTextLimit + 1, 'a'));
    auto over = mirelo::read_text_file(file);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind(), ErrorKind::FileTooLarge);
    EXPECT_EQ(over.error().display(), "File too large (5242881 bytes, limit 5242880 bytes)");
}

TEST(ReadTextFileTest, NotUtf8FailsWithTheReadingText) {
    TempDir dir;
    auto file = dir / "utf16.txt";
    // The length is given because the literal holds zero bytes; without it the string would end
    // after "h", at 3 bytes instead of 6.
    write_text(file, std::string("\xFF\xFEh\0i\0", 6));
    auto r = mirelo::read_text_file(file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().display(), "I/O error: Cannot read '" + file.string() +
                                       "' as UTF-8 text: stream did not contain valid UTF-8");
}

TEST(ReadTextFileTest, OnlyRegularFilesAreRead) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const fs::path& p : {dir / "missing", dir / "folder", dir / "fifo"}) {
        // A FIFO with no writer would block an ordinary open for ever.
        auto pending = std::async(std::launch::async, [&] { return mirelo::read_text_file(p); });
        // Opening happens on another thread, so a blocked open shows as a timeout here. The
        // preview below runs directly, after the read has shown that the path does not block.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto r = pending.get();
        ASSERT_FALSE(r.has_value());
        // A folder and a FIFO give the same text as a path that does not exist.
        EXPECT_EQ(r.error().display(), "Not found: File not found: " + p.string());
        auto preview = mirelo::preview_file(p);
        ASSERT_FALSE(preview.has_value());
        EXPECT_EQ(preview.error().display(), "Not found: File not found: " + p.string());
    }
    // A link to a file is followed.
    write_text(dir / "real.txt", "through");
    fs::create_symlink(dir / "real.txt", dir / "link.txt");
    EXPECT_EQ(mirelo::read_text_file(dir / "link.txt")->content, "through");
}

TEST(ReadTextFileTest, ReadsNoMoreThanTheLimitWhateverTheReportedSize) {
    // /proc files report a size of 0 but hold more: the limit holds on what is read.
    auto r = mirelo::read_file_bytes("/proc/self/status", 16);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::FileTooLarge);
    EXPECT_EQ(r.error().limit(), 16u);
    // One byte past the limit is enough to refuse, so the size is at least 17 for a limit of 16.
    // The exact figure is left open, as the file reports no true size.
    EXPECT_GE(r.error().size(), 17u);

    // With ample room the same file is read in full, so a reported size of 0 is not taken for an
    // empty file.
    auto whole = mirelo::read_file_bytes("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole.has_value());
    EXPECT_NE(whole->find("Name:"), std::string::npos);
}

TEST(WriteTextFileTest, CreatesFoldersAndReplacesContentAtomically) {
    TempDir dir;
    // Neither folder exists yet; the write has to make both. The CRLF in the text must reach the
    // disk unchanged.
    auto file = dir / "new" / "deeper" / "a.txt";
    ASSERT_TRUE(mirelo::write_text_file(file, "one\r\ntwo").has_value());
    EXPECT_EQ(read_text(file), "one\r\ntwo");

    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(mirelo::write_text_file(file, "x").has_value());
    EXPECT_EQ(read_text(file), "x");
    // Replacing a file by a new one would give it fresh permissions, so the mode 0640 set above
    // has to be carried over. The mask 0777 drops the bits for the file type.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST(WriteTextFileTest, WritesThroughALinkAndFailsWithoutTouchingTheFile) {
    TempDir dir;
    write_text(dir / "real.txt", "old");
    // The link's target is relative and counts from the link's own folder. Renaming a new file
    // onto the link path would replace the link itself, which is why the test checks that it is
    // still a link.
    fs::create_symlink("real.txt", dir / "link.txt");
    ASSERT_TRUE(mirelo::write_text_file(dir / "link.txt", "new").has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_text(dir / "real.txt"), "new");

    // A folder in the way of the file: an I/O error, the folder untouched.
    fs::create_directory(dir / "taken");
    write_text(dir / "taken" / "inside", "keep");
    auto r = mirelo::write_text_file(dir / "taken", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_text(dir / "taken" / "inside"), "keep");

    write_text(dir / "plain", "x");
    // "plain" is a file, so the missing folder can't be made below it, and the write fails with an
    // I/O error.
    auto under_file = mirelo::write_text_file(dir / "plain" / "a.txt", "x");
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().kind(), ErrorKind::Io);
}

TEST(PreviewTest, ZeroByteProbeCoversTheFirst4096Bytes) {
    TempDir dir;
    // Offset 4095 is the last byte probed and 4096 the first one outside. A zero byte is valid
    // UTF-8, so behind the probe it no longer stops the file from being text.
    for (auto [offset, kind] :
         {std::pair{std::size_t{4095}, "binary"}, std::pair{std::size_t{4096}, "text"},
          std::pair{std::size_t{0}, "binary"}}) {
        std::string data(6000, 'a');
        data[offset] = '\0';
        write_text(dir / "data.txt", data);
        auto p = mirelo::preview_file(dir / "data.txt");
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->kind, kind) << offset;
        EXPECT_EQ(p->mime, "text/plain; charset=utf-8");
        EXPECT_EQ(p->size_bytes, 6000u);
        // The string_view makes this compare characters; two const char pointers would compare
        // addresses.
        EXPECT_EQ(p->content.has_value(), std::string_view(kind) == "text");
    }
}

TEST(PreviewTest, TextPreviewsAndTheirRecord) {
    TempDir dir;
    write_text(dir / "empty", "");
    auto empty = mirelo::preview_file(dir / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->kind, "text");
    // Kind and MIME type are found separately: the kind here comes from the content, the type from
    // the name, which has no extension.
    EXPECT_EQ(empty->mime, "application/octet-stream");
    EXPECT_EQ(empty->content, "");
    EXPECT_EQ(empty->line_ending, "LF");
    nlohmann::ordered_json j = *empty;
    EXPECT_EQ(j.dump(),
              fmt::format(R"({{"kind":"text","path":"{}","mime":"application/octet-stream",)"
                          R"("size_bytes":0,"content":"","base64_data":null,)"
                          R"("line_ending":"LF","encoding":"UTF-8"}})",
                          (dir / "empty").string()));

    // There is no zero byte here, so the probe passes and the UTF-8 check is what makes this
    // binary. The type still follows the extension.
    write_text(dir / "latin1.txt", "caf\xE9");
    auto latin = mirelo::preview_file(dir / "latin1.txt");
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(latin->kind, "binary");
    // Fields without a value are written as null; the keys stay in place.
    nlohmann::ordered_json b = *latin;
    EXPECT_EQ(b.dump(),
              fmt::format(R"({{"kind":"binary","path":"{}","mime":"text/plain; charset=utf-8",)"
                          R"("size_bytes":4,"content":null,"base64_data":null,)"
                          R"("line_ending":null,"encoding":null}})",
                          (dir / "latin1.txt").string()));

    std::string utf16("\xFF\xFEh\0i\0", 6);
    write_text(dir / "utf16.txt", utf16);
    EXPECT_EQ(mirelo::preview_file(dir / "utf16.txt")->kind, "binary");

    write_text(dir / "w.js", "let a;\r\n");
    auto js = mirelo::preview_file(dir / "w.js");
    EXPECT_EQ(js->kind, "text");
    EXPECT_EQ(js->line_ending, "CRLF");
    EXPECT_EQ(js->mime, "application/javascript; charset=utf-8");
}

TEST(PreviewTest, ImagesByExtensionWithTheirOwnLimit) {
    TempDir dir;
    // The content is not a PNG. The extension alone decides, in either case of letters, and the
    // bytes are encoded as they are: 5 bytes give 8 characters with one "=" of padding.
    write_text(dir / "SHOT.PNG", "hello");
    auto png = mirelo::preview_file(dir / "SHOT.PNG");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->kind, "image");
    EXPECT_EQ(png->mime, "image/png");
    EXPECT_EQ(png->base64_data, "aGVsbG8=");
    EXPECT_FALSE(png->content.has_value());
    EXPECT_FALSE(png->encoding.has_value());

    sparse_file(dir / "exact.jpg", mirelo::kImageLimit);
    auto exact = mirelo::preview_file(dir / "exact.jpg");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->kind, "image");
    // Base64 turns each started group of 3 bytes into 4 characters. For 5 bytes that is 4 * ((5 +
    // 2) / 3) = 4 * 2 = 8.
    EXPECT_EQ(exact->base64_data->size(), 4 * ((mirelo::kImageLimit + 2) / 3));

    // Over the image limit the preview still succeeds, but as "binary" without data; type and size
    // are kept for display.
    sparse_file(dir / "huge.png", 21'000'000);
    auto huge = mirelo::preview_file(dir / "huge.png");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->kind, "binary");
    EXPECT_EQ(huge->mime, "image/png");
    EXPECT_EQ(huge->size_bytes, 21'000'000u);
    EXPECT_FALSE(huge->base64_data.has_value());

    // read_text_file answers this size with an error, whereas the preview returns a record.
    sparse_file(dir / "big.txt", mirelo::kTextLimit + 1);
    auto big = mirelo::preview_file(dir / "big.txt");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->kind, "binary");
}

TEST(PreviewTest, SvgCarriesItsBytesAndItsTextOnlyWhenUtf8) {
    TempDir dir;
    write_text(dir / "ok.svg", "<svg>\n</svg>");
    auto ok = mirelo::preview_file(dir / "ok.svg");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->kind, "svg");
    EXPECT_EQ(ok->mime, "image/svg+xml");
    EXPECT_EQ(ok->content, "<svg>\n</svg>");
    EXPECT_EQ(ok->line_ending, "LF");
    EXPECT_EQ(ok->encoding, "UTF-8");
    EXPECT_EQ(ok->base64_data, "PHN2Zz4KPC9zdmc+");

    // The text fields are absent, yet the encoding still says "UTF-8" and the base64 data carries
    // the raw bytes, E9 included.
    write_text(dir / "latin1.svg", "<svg>caf\xE9</svg>");
    auto latin = mirelo::preview_file(dir / "latin1.svg");
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(latin->kind, "svg");
    EXPECT_FALSE(latin->content.has_value());
    EXPECT_FALSE(latin->line_ending.has_value());
    EXPECT_EQ(latin->encoding, "UTF-8");
    EXPECT_EQ(latin->base64_data, "PHN2Zz5jYWbpPC9zdmc+");
}

TEST(PreviewTest, ExtensionIsTheTextAfterTheLastDotOfTheName) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* mime;
    };
    // A leading dot does not start an extension, so ".md" has none, and "notes." has an empty one.
    // From "archive.tar.gz" just "gz" is looked up, which the table does not hold. An extension
    // that is not UTF-8 gets the default type.
    for (auto c :
         {Case{"README", "application/octet-stream"},
          Case{"archive.tar.gz", "application/octet-stream"},
          Case{".md", "application/octet-stream"}, Case{"notes.", "application/octet-stream"},
          Case{"x.Md", "text/plain; charset=utf-8"},
          Case{"a.b.json", "application/json; charset=utf-8"},
          Case{"bad.\xFF", "application/octet-stream"}}) {
        write_text(dir / c.name, "text");
        auto p = mirelo::preview_file(dir / c.name);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->mime, c.mime) << c.name;
    }
}

TEST(MimeTest, TableByExtensionInAnyCase) {
    struct Case {
        const char* ext;
        const char* mime;
    };
    // Extensions are passed without their dot. The whole text must match, so "pngx" is not "png",
    // and "rar" and "7z" share the type of "zip". An empty or unknown extension gets
    // application/octet-stream.
    for (auto c : {Case{"png", "image/png"},
                   Case{"JPG", "image/jpeg"},
                   Case{"jpeg", "image/jpeg"},
                   Case{"gif", "image/gif"},
                   Case{"webp", "image/webp"},
                   Case{"bmp", "image/bmp"},
                   Case{"ico", "image/x-icon"},
                   Case{"svg", "image/svg+xml"},
                   Case{"htm", "text/html; charset=utf-8"},
                   Case{"HTML", "text/html; charset=utf-8"},
                   Case{"css", "text/css; charset=utf-8"},
                   Case{"js", "application/javascript; charset=utf-8"},
                   Case{"mjs", "application/javascript; charset=utf-8"},
                   Case{"cjs", "application/javascript; charset=utf-8"},
                   Case{"json", "application/json; charset=utf-8"},
                   Case{"pdf", "application/pdf"},
                   Case{"mp4", "video/mp4"},
                   Case{"mp3", "audio/mpeg"},
                   Case{"wav", "audio/wav"},
                   Case{"zip", "application/zip"},
                   Case{"rar", "application/zip"},
                   Case{"7z", "application/zip"},
                   Case{"woff2", "font/woff2"},
                   Case{"woff", "font/woff"},
                   Case{"ttf", "font/ttf"},
                   Case{"txt", "text/plain; charset=utf-8"},
                   Case{"md", "text/plain; charset=utf-8"},
                   Case{"log", "text/plain; charset=utf-8"},
                   Case{"toml", "text/plain; charset=utf-8"},
                   Case{"yaml", "text/plain; charset=utf-8"},
                   Case{"yml", "text/plain; charset=utf-8"},
                   Case{"", "application/octet-stream"},
                   Case{"gz", "application/octet-stream"},
                   Case{"pngx", "application/octet-stream"},
                   Case{"averyverylongextension", "application/octet-stream"}}) {
        EXPECT_EQ(mirelo::mime_for_extension(c.ext), c.mime) << c.ext;
    }
}
