// docs_test.cpp - the pages under docs/ against the repository: every code block marked
// "<!-- from PATH -->" appears verbatim in PATH (a file the tests compile), and every relative
// link names a file that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects every .md page under docs/, at any depth, plus the top-level README.md; the directory
// walk's order is unspecified.
std::vector<fs::path> Pages()
{
    std::vector<fs::path> pages;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(SOURCE_DIR) / "docs"))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            pages.push_back(entry.path());
    pages.push_back(fs::path(SOURCE_DIR) / "README.md");
    return pages;
}

TEST(Docs, MarkedExcerptsAreVerbatimCopiesOfTheirFiles)
{
    // Group 1 is the quoted path, up to a space; group 2 is the block body, cut at the first
    // closing fence. The fence must follow the marker on the very next line, with a plain \n line
    // end.
    const std::regex marked(R"(<!-- from ([^ ]+) -->\n```[a-z]*\n([\s\S]*?)```)");
    int excerpts = 0;
    for (const fs::path& page : Pages()) {
        const std::string text = ReadText(page);
        for (std::sregex_iterator it(text.begin(), text.end(), marked), end; it != end; ++it) {
            const fs::path file = fs::path(SOURCE_DIR) / (*it)[1].str();
            const std::string code = ReadText(file);
            // ReadText returns an empty string when the file cannot be opened, so an empty file
            // also reads as missing.
            ASSERT_FALSE(code.empty()) << page << " quotes " << file << ", which is missing";
            EXPECT_NE(code.find((*it)[2].str()), std::string::npos)
                << page << ": an excerpt no longer matches " << file << ":\n" << (*it)[2].str();
            ++excerpts;
        }
    }
    // Without this check, a marker format that no longer matches anything would let the test pass
    // with nothing checked.
    EXPECT_GT(excerpts, 0) << "the guide quotes its example";
}

TEST(Docs, RelativeLinksNameExistingFiles)
{
    // Targets containing ':' (links with a scheme) or starting with '#' never match; a trailing
    // #fragment is dropped before the check.
    const std::regex link(R"(\]\(([^)#:\s]+)(#[^)]*)?\))");
    for (const fs::path& page : Pages()) {
        const std::string text = ReadText(page);
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            const fs::path target = page.parent_path() / (*it)[1].str();
            EXPECT_TRUE(fs::exists(target)) << page << " links to " << (*it)[1].str() << ", which does not exist";
        }
    }
}

} // namespace
