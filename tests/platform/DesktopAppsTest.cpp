/*
 * Checks how desktop entries are turned into a list of programs for a file type, how an entry's
 * command line becomes an argument list, and how the program is started. The command line test
 * fills a TDesktopApp by hand and calls ExpandExec directly. The other two work in a FakeDesktop,
 * whose data folders, configuration and environment stand in for the user's own. There the order
 * matters: entries and variables have to be in place before the call that reads them.
 */
#include "platform/shell/DesktopApps.h"

#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace DesktopApps;

TEST(DesktopApps, ExecLinesBecomeArgumentListsOrAreRefused)
{
    TDesktopApp app;
    app.Name = "Viewer";
    app.Icon = "viewer";
    app.File = "/apps/viewer.desktop";
    // The leading dash, the spaces and both kinds of quotes would split or change the name if it
    // were put in before the line is cut into arguments.
    const std::string file = "/pics/-a b \"q\" 'x'.png";
    struct Case {
        const char* exec;
        std::vector<std::string> argv; // empty: refused
    };
    // Two layers of escapes are undone, first the entry file's and then those inside double
    // quotes: \\" becomes \" and then a plain quote. %i gives two arguments, --icon and the icon
    // name, while %d, %D, %n, %N, %v and %m vanish. %u may be part of a word, but %F has to stand
    // alone. Shell characters outside double quotes, a file code inside them, unknown codes and a
    // code in place of the program are refused.
    const Case cases[] = {
        {"prog %f", {"prog", file}},
        {"prog --file=%u", {"prog", "--file=" + file}},
        {"prog  %U ", {"prog", file}},
        {"prog -n", {"prog", "-n", file}}, // no file code: the file comes last
        {R"("/opt/my prog/bin" "a \\"b\\" \\$c \\\\ %%" %F)", {"/opt/my prog/bin", "a \"b\" $c \\ %", file}},
        {"prog %i %c %k %d %D %n %N %v %m 100%% %f", {"prog", "--icon", "viewer", "Viewer", "/apps/viewer.desktop", "100%", file}},
        {"prog\\s-x\\t%f", {"prog", "-x", file}},
        {"prog \"\" %f", {"prog", "", file}},
        {"prog $HOME %f", {}},
        {"prog %f;rm -rf ~", {}},
        {"prog `id` %f", {}},
        {"sh -c 'x' %f", {}},
        {"prog \"%f\"", {}},
        {"prog x%F", {}},
        {"prog %Fx", {}},
        {"prog %z", {}},
        {"prog %", {}},
        {"%f", {}},
        {"%k --x", {}},
        {"prog \"open", {}},
        {"prog \"a\"b", {}},
        {"prog \"a\\xb\"", {}},
        {"prog a|b", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        app.Exec = c.exec;
        std::vector<std::string> argv;
        std::string error;
        const bool ok = ExpandExec(app, file, argv, error);
        // An empty expected list marks a refusal, and a refusal must also come with a message.
        EXPECT_EQ(ok, !c.argv.empty()) << error;
        if (ok)
            EXPECT_EQ(argv, c.argv);
        else
            EXPECT_FALSE(error.empty());
    }
    // A relative name goes as an absolute path.
    app.Exec = "prog";
    std::vector<std::string> argv;
    std::string error;
    ASSERT_TRUE(ExpandExec(app, "-x.png", argv, error));
    EXPECT_EQ(argv.back(), (fs::current_path() / "-x.png").string());
}

TEST(DesktopApps, ListsTheEntriesOfATypeWithTheDefaultsFirst)
{
    testfiles::FakeDesktop d;
    // The entries below share this command, so they differ only in the keys that decide whether
    // and where they are listed.
    const std::string run = "Exec=" + d.recorder.string() + " %f\n";
    d.Entry(d.data1, "alpha.desktop", "Name=Alpha Viewer\nName[de]=Alpha Betrachter\nMimeType=image/png;image/jpeg;\n" + run);
    d.Entry(d.data2, "alpha.desktop", "Name=Alpha Hidden By The First\nMimeType=image/png;\n" + run);
    // An entry in a subfolder gets an id with a dash for the slash, org-beta.desktop, and the
    // defaults list below refers to it by that id.
    d.Entry(d.data1, "org/beta.desktop", "Name=Beta Paint\nMimeType=image/png\nIcon=beta\n" + run);
    d.Entry(d.data2, "zeta.desktop", "Name=aardvark\nMimeType=image/png;\nNoDisplay=true\n" + run);
    d.Entry(d.data2, "jpeg.desktop", "Name=Only JPEG\nMimeType=image/jpeg;\n" + run);
    d.Entry(d.data1, "gone.desktop", "Name=Gone\nMimeType=image/png;\nHidden=true\n" + run);
    d.Entry(d.data2, "gone.desktop", "Name=Gone Too\nMimeType=image/png;\n" + run); // hidden by the first
    d.Entry(d.data1, "term.desktop", "Name=Terminal\nMimeType=image/png;\nTerminal=true\n" + run);
    d.Entry(d.data1, "try.desktop", "Name=Try\nMimeType=image/png;\nTryExec=qn-no-such-program\n" + run);
    d.Entry(d.data1, "link.desktop", "Type=Link\nName=Link\nMimeType=image/png;\nURL=x\n");
    d.Entry(d.data1, "added.desktop", "Name=Added\nMimeType=text/plain;\n" + run);
    d.Entry(d.data1, "removed.desktop", "Name=Removed\nMimeType=image/png;\n" + run);
    // added.desktop declares only text/plain and is listed through its association, while
    // removed.desktop declares image/png and is dropped. missing.desktop has no entry, so the next
    // default takes first place.
    std::ofstream(d.config / "mimeapps.list") << "[Added Associations]\nimage/png=added.desktop;\n"
                                                 "[Default Applications]\nimage/png=missing.desktop;org-beta.desktop;\n"
                                                 "[Removed Associations]\nimage/png=removed.desktop;\n";
    d.env.Set("LANG", "de_AT.UTF-8");
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the machine running the
    // test would change the names. de_AT has no name of its own here and falls back to Name[de].
    d.env.Set("LC_ALL", std::nullopt);
    d.env.Set("LC_MESSAGES", std::nullopt);

    std::vector<std::string> names, ids;
    for (const TDesktopApp& a : ApplicationsFor("image/png")) {
        names.push_back(a.Name);
        ids.push_back(a.Id);
    }
    // After the default the names are sorted without regard to case: by bytes, "aardvark" would
    // come last. It is listed in spite of NoDisplay=true.
    EXPECT_EQ(names, (std::vector<std::string>{"Beta Paint", "aardvark", "Added", "Alpha Betrachter"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"org-beta.desktop", "zeta.desktop", "added.desktop", "alpha.desktop"}));

    // The default is written to the user's list; the other lines stay as they were.
    SetDefaultApplication("image/png", "alpha.desktop");
    // There is no line for image/gif yet, so one is added at the end of the defaults section. For
    // image/png the whole old value is replaced, including the missing entry.
    SetDefaultApplication("image/gif", "zeta.desktop");
    std::stringstream text;
    text << std::ifstream(d.config / "mimeapps.list").rdbuf();
    EXPECT_EQ(text.str(), "[Added Associations]\nimage/png=added.desktop;\n"
                          "[Default Applications]\nimage/png=alpha.desktop;\nimage/gif=zeta.desktop;\n"
                          "[Removed Associations]\nimage/png=removed.desktop;\n");
    EXPECT_EQ(ApplicationsFor("image/png").front().Id, "alpha.desktop");
    // The type comes from the contents where the name says nothing.
    QImage(2, 2, QImage::Format_RGB32).save(QString::fromStdString((d.tmp.dir / "picture").string()), "PNG");
    EXPECT_EQ(MimeTypeOf((d.tmp.dir / "picture").string()), "image/png");
}

TEST(DesktopApps, LaunchStartsTheProgramWithTheFileAsOneArgument)
{
    testfiles::FakeDesktop d;
    TDesktopApp app;
    app.Name = "Recorder";
    app.Exec = "qn-record-args --view %f";
    // $(id) would be run if the command went through a shell; it has to arrive as plain text
    // within the one argument.
    const std::string file = (d.tmp.dir / "-a b \"q\" 'x' $(id).png").string();
    std::ofstream(file) << "x";
    std::string error;
    EXPECT_FALSE(Launch(app, file, error)); // not on PATH
    EXPECT_EQ(error, "The program \"qn-record-args\" was not found.");
    // Only PATH changes between the two calls, so the program must be looked up anew at each
    // launch.
    d.env.Set("PATH", d.bin.string() + ":/usr/bin:/bin");
    ASSERT_TRUE(Launch(app, file, error)) << error;
    EXPECT_EQ(d.RecordedArguments(), (std::vector<std::string>{"--view", file}));
}
