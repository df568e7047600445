/*
 * Exercises the path a configuration file takes: XML bytes are parsed into a tree, the tree is
 * edited, and it is formatted into one fixed layout and written back. Expected results are whole
 * strings, so a change of a blank, an attribute order or a failure text shows up. Most round trips
 * format a second time, because the written form has to read back and come out the same. Edits are
 * judged through a short outline of the tree instead of its full text. Tests that touch files use
 * the DocumentFiles fixture, whose root holds the file contents and whose files object is passed
 * to the read and write calls. The last tests work on raw text instead, hiding password values
 * without changing the other bytes.
 */
#include "bridge/ConfigDocument.h"
#include "tests/support/Failure.h"
#include "tests/unit/DocumentFiles.h"

#include <gtest/gtest.h>

namespace hvdlk {
namespace {

using test::CONFIG_PATH;
using test::crlf;
using test::DAEMON_CONFIG;
using test::DocumentFiles;
using test::failureOf;

// Parsing and formatting in one go, with no edit between. Applied to text that already has the
// written form it must return that text, which is how the tests below show that the layout is
// stable.
std::string rewritten(const std::string& source) {
    return formatXmlDocument(parseXmlDocument(source));
}

// The text of an element that holds one.
std::string textOf(XmlNode element) {
    // Looks at the first child alone. An element that starts with a child element gives an empty
    // string even if text follows later, and so does an element without children, because the null
    // node is tested before its type is asked for.
    XmlNode text = element.firstChild();
    return text && text.type() == XmlNode::Type::Text ? std::string(text.value()) : std::string();
}

// The next element after node among its siblings.
XmlNode nextElement(XmlNode node) {
    // The step comes before the test, so the node passed in is not returned even though it is an
    // element itself. Text and comments between items are passed over, which matters for a file
    // that was read with its indentation.
    do
        node = node.nextSibling();
    while (node && node.type() != XmlNode::Type::Element);
    // A null node when no element follows, since running out of siblings also ends the loop.
    return node;
}

// Element children of node in a compact form: a ConfigItem as name=value, an Hv by its user name.
std::string outline(XmlNode node) {
    // For example, a CmnServ holding A and an Hv whose first item has the value new gives "A
    // Hv(new)". The Hv branch reads the value of the very first child, so it suits Hv elements
    // with no white space before their first item, as in the compact sources used here and in
    // elements built in memory.
    std::string out;
    for (XmlNode child = node.firstChild(); child; child = child.nextSibling()) {
        // Text and comments leave no trace in the outline, so a test that cares about them has to
        // compare the formatted document.
        if (child.type() != XmlNode::Type::Element)
            continue;
        // The blank goes in front of each entry but the first, so an empty parent gives an empty
        // string and the result has no blank at its end.
        if (!out.empty())
            out += ' ';
        // Any other element appears by its bare name, without its content. A lost or changed child
        // of such an element would not be seen through the outline.
        const std::string_view name = child.name();
        if (name == "ConfigItem")
            out += std::string(child.attribute("name")) + "=" + std::string(child.attribute("value"));
        else if (name == "Hv")
            out += "Hv(" + std::string(child.firstChild().attribute("value")) + ")";
        else
            out += name;
    }
    return out;
}

// ---- The written form ----

TEST(WriterForm, FollowsEveryRuleToTheByte) {
    // Each line of the source sets up one rule. The declared encoding is dropped, attributes keep
    // their order but lose extra blanks, and &apos; becomes a plain apostrophe. Text made of
    // blanks is kept when it is all an element holds, while blank lines inside text and comments
    // go. Text beside a child element is moved to a line of its own.
    const std::string source = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                               "<?app-hint keep?>\n"
                               "<root b=\"2\" a=\"1\">\n"
                               "    <empty   z=\"&apos;q&apos;\"   y=\"x&amp;y\"  />\n"
                               "    <name>  Tom &amp; \"Jerry\" &gt; 'x'  </name>\n"
                               "    <blank>   </blank>\n"
                               "    <lines>first\n"
                               "\n"
                               "        second   </lines>\n"
                               "\n"
                               "    <mixed>lead<child/>tail  </mixed>\n"
                               "    <!-- note\n"
                               "  \n"
                               "       more -->\n"
                               "</root>\n"
                               "<!-- after -->\n";
    // The indentation in front of "second" and "more" is the source's own, since lines inside a
    // text or comment are not indented again. Trailing blanks stay as well, after "second" and
    // after "tail". Double quotes are written as &quot; even in text, where XML would allow them
    // raw.
    const std::string expected = crlf("<?xml version=\"1.0\" ?>\n"
                                      "<?app-hint keep?>\n"
                                      "<root b=\"2\" a=\"1\">\n"
                                      "\t<empty z=\"'q'\" y=\"x&amp;y\"/>\n"
                                      "\t<name>  Tom &amp; &quot;Jerry&quot; &gt; 'x'  </name>\n"
                                      "\t<blank>   </blank>\n"
                                      "\t<lines>first\n"
                                      "        second   </lines>\n"
                                      "\t<mixed>\n"
                                      "\t\tlead\n"
                                      "\t\t<child/>\n"
                                      "\t\ttail  \n"
                                      "\t</mixed>\n"
                                      "\t<!-- note\n"
                                      "       more -->\n"
                                      "</root>\n"
                                      "<!-- after -->\n");
    EXPECT_EQ(rewritten(source), expected);
    // The expected text is its own written form. Without this, a file would change a little with
    // each edit, for instance by gaining indentation around the mixed text.
    EXPECT_EQ(rewritten(expected), expected);
}

// Large documents go to the file in pieces; the blank-line rule must not depend on where a piece ends.
TEST(WriterForm, WrittenInPiecesItIsTheSameAsWhole) {
    // Blank lines are placed at the start, in the middle and at the end of texts, some empty and
    // some holding blanks or tabs. The writer can tell that such a line is blank only when it
    // reaches the line's end, which may lie in a later piece.
    const std::string source = "<?xml version=\"1.0\"?>\n"
                               "<root>\n"
                               "    <lines>first\n\n  \t\n        second   \n\n</lines>\n"
                               "    <mixed>lead<child/>\n   \n\t tail<child/>  \n \n</mixed>\n"
                               "    <!-- note\n  \n\n       more -->\n"
                               "    <?pi a\n\n b?>\n"
                               "    <item name=\"n\" value=\"v\"/>\n"
                               "</root>\n";
    const XmlDocument dom = parseXmlDocument(source);
    const std::string whole = formatXmlDocument(dom);
    // Makes sure the hard case is really in the output. The text after the first child starts with
    // a line break, so the line that would carry the two tabs of indentation is blank and goes.
    // What remains is "tail" behind its own tab and blank.
    ASSERT_NE(whole.find("\t\t<child/>\r\n\t tail\r\n"), std::string::npos) << whole;
    // With a piece size of 1 the text can be cut between the CR and LF of a line end and inside a
    // run of blanks. The larger sizes move the cuts to other places.
    for (std::size_t pieceSize : {1, 2, 5, 13, 64}) {
        std::string joined;
        std::size_t pieces = 0;
        // The second argument receives the pieces in order, and the third sets the size they are
        // cut to. Joining them without a separator must give the same bytes as the call that
        // returns one string.
        formatXmlDocument(
            dom,
            [&](std::string_view piece) {
                joined += piece;
                ++pieces;
            },
            pieceSize);
        EXPECT_EQ(joined, whole) << "pieces of " << pieceSize;
        // Guards the test itself: if the writer ignored the size and passed the whole text at
        // once, the comparison above would succeed without having tested any cut.
        EXPECT_GT(pieces, 2u) << "pieces of " << pieceSize;
    }
}

// The type declaration comes through unchanged, with its external name, and gets its own line
// between the XML declaration and the root.
TEST(WriterForm, ADocumentTypeIsKeptBeforeTheRoot) {
    const std::string source =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE DaemonConfig SYSTEM \"daemon.dtd\">\n<DaemonConfig/>\n";
    const std::string expected =
        crlf("<?xml version=\"1.0\" ?>\n<!DOCTYPE DaemonConfig SYSTEM \"daemon.dtd\">\n<DaemonConfig/>\n");
    EXPECT_EQ(rewritten(source), expected);
    EXPECT_EQ(rewritten(expected), expected);
}

// Defaults the document type gives attributes are not in the file; written into it, they would stay for good.
TEST(WriterForm, OnlyTheAttributesTheFileHoldsAreWritten) {
    // Here b, c and k have values the parser could fill in, while m is #IMPLIED and has none. The
    // external look of an attribute does not tell whether the file held it, so the tree has to
    // know that from the parser.
    const std::string doctype = "<!DOCTYPE r [<!ATTLIST r b CDATA \"d\" c CDATA #FIXED \"f\">"
                                "<!ATTLIST i k CDATA \"v\" m CDATA #IMPLIED>]>";
    const std::string expected = crlf("<?xml version=\"1.0\" ?>\n" + doctype +
                                      "\n"
                                      "<r a=\"1\">\n"
                                      "\t<i/>\n"
                                      "\t<i k=\"v\" m=\"n\"/>\n"
                                      "\t<i k=\"w\"/>\n"
                                      "</r>\n");
    // The second i states k="v", the same as the default. It must still be written, so what counts
    // is whether the attribute stands in the file and not whether its value differs from the
    // default.
    const XmlDocument dom = parseXmlDocument(doctype + "<r a=\"1\"><i/><i k=\"v\" m=\"n\"/><i k=\"w\"/></r>");
    EXPECT_EQ(dom.root().attributeCount(), 1u);
    // Asking for an attribute the element does not hold gives an empty value, here in place of the
    // default "d".
    EXPECT_EQ(dom.root().attribute("b"), "");
    EXPECT_EQ(dom.root().child("i").attributeCount(), 0u);
    EXPECT_EQ(formatXmlDocument(dom), expected);
    EXPECT_EQ(rewritten(expected), expected);
}

// Reads, writes and reads again, comparing the text as well as the bytes, because a wrong escape
// could give a stable file with a different meaning.
TEST(WriterForm, TextCharactersReadBackUnchanged) {
    // A CR in text comes only from a reference and would come back as a line break if written raw.
    auto dom = parseXmlDocument("<r><t>a&#13;b\tc d</t><u>x<![CDATA[<y>]]>z</u><v><![CDATA[]]></v></r>");
    std::string written = formatXmlDocument(dom);
    EXPECT_EQ(written, crlf("<?xml version=\"1.0\" ?>\n"
                            "<r>\n"
                            "\t<t>a&#13;b\tc d</t>\n"
                            "\t<u>x&lt;y&gt;z</u>\n"
                            "\t<v/>\n"
                            "</r>\n"));
    auto back = parseXmlDocument(written);
    EXPECT_EQ(textOf(back.root().child("t")), "a\rb\tc d");
    EXPECT_EQ(textOf(back.root().child("u")), "x<y>z");
    EXPECT_EQ(formatXmlDocument(back), written);
}

// A character reference is allowed in text and attribute values but not in names or comments, so
// those two have to carry the characters themselves as UTF-8.
TEST(WriterForm, NonAsciiIsReferencedInValuesAndKeptAsUtf8WhereReferencesCannotStand) {
    // The literals are split before "e" because a hex escape takes in all hex digits that follow:
    // "\x9Fe" would be read as one escape that does not fit a char. Joining them again would break
    // the string.
    const std::string source = "<!-- Gr\xC3\xB6\xC3\x9F"
                               "e -->"
                               "<r><Gr\xC3\xB6\xC3\x9F"
                               "e x=\"\xC3\xBC\xE2\x82\xAC\">\xC3\xB6\xF0\x9F\x98\x80</Gr\xC3\xB6\xC3\x9F"
                               "e></r>";
    std::string written = rewritten(source);
    // The number in a reference is the code point and not the bytes. C3 BC gives 3 * 64 + 60 =
    // 252, and the four bytes F0 9F 98 80 give the single reference 128512 instead of two
    // surrogates.
    EXPECT_EQ(written, crlf("<?xml version=\"1.0\" ?>\n"
                            "<!-- Gr\xC3\xB6\xC3\x9F"
                            "e -->\n"
                            "<r>\n"
                            "\t<Gr\xC3\xB6\xC3\x9F"
                            "e x=\"&#252;&#8364;\">&#246;&#128512;</Gr\xC3\xB6\xC3\x9F"
                            "e>\n"
                            "</r>\n"));
    auto back = parseXmlDocument(written);
    XmlNode element = back.root().child("Gr\xC3\xB6\xC3\x9F"
                                        "e");
    // The references turn back into the UTF-8 bytes they came from, so a caller of attribute or
    // textOf sees no difference between the two ways of writing a character.
    EXPECT_EQ(element.attribute("x"), "\xC3\xBC\xE2\x82\xAC");
    EXPECT_EQ(textOf(element), "\xC3\xB6\xF0\x9F\x98\x80");
    EXPECT_EQ(formatXmlDocument(back), written);
}

// ---- The bridge settings ----

// DAEMON_CONFIG with the bridge settings.
const std::string DAEMON_CONFIG_WITH_BRIDGE =
    crlf("<?xml version=\"1.0\" ?>\n"
         "<!-- Daskel daemon configuration -->\n"
         "<VmsDaemonConfig version=\"3\">\n"
         "\t<CmnServ>\n"
         "\t\t<ConfigItem name=\"ListenPort\" type=\"Integer\" value=\"7001\"/>\n"
         "\t\t<!-- playback bridge -->\n"
         "\t\t<MediaServer>\n"
         "\t\t\t<ConfigItem name=\"MaxClients\" type=\"Integer\" value=\"64\"/>\n"
         "\t\t</MediaServer>\n"
         "\t\t<Hv>\n"
         "\t\t\t<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"bridge\"/>\n"
         "\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"p&amp;ss&lt;&gt;&quot;'\"/>\n"
         "\t\t\t<ConfigItem name=\"HvHosts\" type=\"String\" value=\"10.0.0.5\"/>\n"
         "\t\t\t<ConfigItem name=\"HvPorts\" type=\"String\" value=\"443\"/>\n"
         "\t\t</Hv>\n"
         "\t</CmnServ>\n"
         "\t<CmnSys>\n"
         "\t\t<Storage>\n"
         "\t\t\t<ConfigItem name=\"RetentionDays\" type=\"Integer\" value=\"30\"/>\n"
         "\t\t\t<Path>D:\\Video</Path>\n"
         "\t\t\t<ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" value=\"1\"/>\n"
         "\t\t\t<ConfigItem name=\"DisableLowDiskSpaceDeletionOnSecondaryDataVolume\" type=\"Boolean\" value=\"1\"/>\n"
         "\t\t\t<ConfigItem name=\"PrimaryDbSizeApproximationFactor\" type=\"Float\" value=\"0.05\"/>\n"
         "\t\t</Storage>\n"
         "\t</CmnSys>\n"
         "</VmsDaemonConfig>\n");

// The first pass adds the settings to a file without them, and the second finds its own entries
// and must replace them. If it merely added, the file would grow by one Hv and three storage items
// with each run.
TEST_F(DocumentFiles, BridgeSettingsGoIntoABlankIndentedFileAndASecondEditChangesNothing) {
    root.writeFile(CONFIG_PATH, DAEMON_CONFIG);
    for (int pass = 0; pass < 2; ++pass) {
        auto dom = readXmlDocument(files, CONFIG_PATH);
        // The password holds all five characters that XML has named references for. In the file
        // four of them appear as references, and the apostrophe stays as it is because values are
        // written in double quotes.
        applyBridgeSettings(dom, "bridge", "p&ss<>\"'", "10.0.0.5", "443");
        writeXmlDocument(files, dom, CONFIG_PATH);
        EXPECT_EQ(root.readFile(CONFIG_PATH), DAEMON_CONFIG_WITH_BRIDGE) << "pass " << pass;
    }
}

// The name becomes part of the test's name, servers and storage are the XML placed inside CmnServ
// and Storage, and the two After fields are the outlines expected once the settings are in. The
// struct holds bare pointers, so the strings behind them must live until the tests have run.
struct PlacementCase {
    const char* name;
    const char* servers;
    const char* storage;
    const char* serversAfter;
    const char* storageAfter;
};

// In the order in which the items are appended, and in the form outline gives them. A change of
// that order in applyBridgeSettings fails the placement tests.
const char* const NEW_STORAGE_ITEMS = "FilepoolPreallocationOff=1 DisableLowDiskSpaceDeletionOnSecondaryDataVolume=1 "
                                      "PrimaryDbSizeApproximationFactor=0.05";

// GoogleTest finds this by the namespace of its argument and uses it to print the parameter.
// Without it the struct would be shown as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgePlacement : public ::testing::TestWithParam<PlacementCase> {};

// Puts the case's fragments into a small document without white space, so that lastChild and
// firstChild below land on elements and not on indentation.
TEST_P(BridgePlacement, OldEntriesGoAndNewOnesStandLast) {
    const PlacementCase& c = GetParam();
    auto dom = parseXmlDocument(std::string("<cfg><CmnServ>") + c.servers + "</CmnServ><CmnSys><Storage>" + c.storage +
                                "</Storage></CmnSys></cfg>");
    applyBridgeSettings(dom, "new", "secret", "10.1.1.1", "8443");
    EXPECT_EQ(outline(dom.root().child("CmnServ")), c.serversAfter);
    EXPECT_EQ(outline(dom.root().child("CmnSys").child("Storage")), std::string(c.storageAfter));
    // Taking the last child checks the place and the content together: the new Hv must stand
    // behind what was there before, including an old Hv that stayed.
    XmlNode bridge = dom.root().child("CmnServ").lastChild();
    EXPECT_EQ(outline(bridge), "HvUsernames=new HvPasswords=secret HvHosts=10.1.1.1 HvPorts=8443");
    XmlNode item = bridge.firstChild();
    EXPECT_EQ(item.attribute("type"), "String");
    // Stops here if the count is wrong, since the lines below ask for attributes by index. With
    // name first and value last of three, type must stand between them, as in the items the file
    // already has.
    ASSERT_EQ(item.attributeCount(), 3u);
    EXPECT_EQ(item.attributeName(0), "name");
    EXPECT_EQ(item.attributeName(2), "value");
}

// The user names differ so that the outline shows which of two Hv elements has gone.
const std::string OLD_HV_1 = "<Hv><ConfigItem name=\"HvUsernames\" value=\"old1\"/></Hv>";
const std::string OLD_HV_2 = "<Hv><ConfigItem name=\"HvUsernames\" value=\"old2\"/></Hv>";
// The old values, 0 here and 0.1 below, differ from the new 1 and 0.05. An item left in place
// would therefore be visible in the outline.
const std::string FILEPOOL_0 = "<ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" value=\"0\"/>";
const std::string FACTOR_1 = "<ConfigItem name=\"PrimaryDbSizeApproximationFactor\" type=\"Float\" value=\"0.1\"/>";
const std::string KEEP = "<ConfigItem name=\"Keep\" type=\"String\" value=\"k\"/>";

// These are built from the strings above, and objects at namespace scope in one source are
// initialized in the order of their definitions. Moving one above its parts would join strings
// that do not exist yet.
const std::string HV_MIDDLE = "<A/>" + OLD_HV_1 + "<B/>";
const std::string TWO_HV = OLD_HV_1 + "<A/>" + OLD_HV_2;
const std::string REPLACED_STORAGE = FILEPOOL_0 + KEEP + "<Path/>";
// The factor item occurs twice, and both must go. This is the opposite of the rule for Hv, where
// one is removed and a second one stays.
const std::string DUPLICATE_STORAGE = FACTOR_1 + KEEP + FACTOR_1 + FILEPOOL_0;
const std::string ALL_AFTER_KEEP = std::string("Keep=k Path ") + NEW_STORAGE_ITEMS;
const std::string ALL_AFTER_KEEP_ONLY = std::string("Keep=k ") + NEW_STORAGE_ITEMS;

// In the last case the servers outline starts as "Hv(old1) A Hv(old2)". The first Hv goes and the
// new one is appended, which leaves "A Hv(old2) Hv(new)". The c_str() calls are made on the
// constants above; on a temporary string the pointer would be dangling by the time the test reads
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgePlacement,
    ::testing::Values(PlacementCase{"FirstTime", "<A/>", "", "A Hv(new)", NEW_STORAGE_ITEMS},
                      PlacementCase{"HvInTheMiddleMovesToTheEnd", HV_MIDDLE.c_str(), REPLACED_STORAGE.c_str(),
                                    "A B Hv(new)", ALL_AFTER_KEEP.c_str()},
                      PlacementCase{"OnlyTheFirstOfTwoHvGoes", TWO_HV.c_str(), DUPLICATE_STORAGE.c_str(),
                                    "A Hv(old2) Hv(new)", ALL_AFTER_KEEP_ONLY.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

// The document is one that applyBridgeSettings cannot edit, and failure is the complete text
// expected, not a part of it.
struct FailureCase {
    const char* name;
    const char* document;
    const char* failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeFailure : public ::testing::TestWithParam<FailureCase> {};

// Parsing must succeed, as the failure has to come from the edit. The values passed are of no
// interest and are kept short.
TEST_P(BridgeFailure, NamesTheElement) {
    auto dom = parseXmlDocument(GetParam().document);
    EXPECT_EQ(failureOf([&] { applyBridgeSettings(dom, "u", "p", "h", "1"); }), GetParam().failure);
}

// In DeeperHv a direct Hv follows the nested one, and the call still fails: the search goes
// through all levels in document order and meets the nested one first. The lookup of CmnServ,
// CmnSys and Storage is strict in the other direction, accepting each at its own level alone. The
// lambda supplies the test names, which have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeFailure,
    ::testing::Values(
        FailureCase{"RootNamedCmnServDoesNotCount", "<CmnServ><CmnSys><Storage/></CmnSys></CmnServ>",
                    "missing CmnServ element below the root element"},
        FailureCase{"NoCmnSys", "<r><CmnServ/></r>", "missing CmnSys element below the root element"},
        FailureCase{"StorageOutsideCmnSys", "<r><CmnServ/><CmnSys/><Storage/></r>",
                    "missing Storage element below CmnSys"},
        FailureCase{"DeeperHv", "<r><CmnServ><Group><Hv/></Group><Hv/></CmnServ><CmnSys><Storage/></CmnSys></r>",
                    "Hv element is not a direct child of CmnServ and cannot be removed"},
        FailureCase{"DeeperStorageItem",
                    "<r><CmnServ/><CmnSys><Storage><ConfigItem name=\"Keep\"><ConfigItem "
                    "name=\"FilepoolPreallocationOff\"/></ConfigItem></Storage></CmnSys></r>",
                    "ConfigItem element is not a direct child of Storage and cannot be removed"},
        // Removing the outer item would take the inner one with it; the failure must still be reported.
        FailureCase{"StorageItemInsideAnotherToBeRemoved",
                    "<r><CmnServ/><CmnSys><Storage><ConfigItem name=\"FilepoolPreallocationOff\"><ConfigItem "
                    "name=\"FilepoolPreallocationOff\"/></ConfigItem></Storage></CmnSys></r>",
                    "ConfigItem element is not a direct child of Storage and cannot be removed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Hv is exchanged before CmnSys is looked up, and nothing is rolled back when that lookup
// fails. After an exception the tree is half edited, so a caller must not write it to the file.
TEST(BridgeSettings, AMissingCmnSysFailsAfterTheHvWasReplacedInMemory) {
    auto dom = parseXmlDocument("<r><CmnServ>" + OLD_HV_1 + "<A/></CmnServ></r>");
    EXPECT_THROW(applyBridgeSettings(dom, "new", "p", "h", "1"), OperationError);
    EXPECT_EQ(outline(dom.root().child("CmnServ")), "A Hv(new)");
}

TEST(BridgeSettings, ANulCharacterIsRefusedBeforeTheTreeIsTouched) {
    auto dom = parseXmlDocument("<r><CmnServ/><CmnSys><Storage/></CmnSys></r>");
    XmlNode storage = dom.root().child("CmnSys").child("Storage");
    // The length is passed because a string made from the bare literal would end at the NUL and
    // hold just "a". The value would then be an ordinary one and the call would not throw.
    EXPECT_THROW(createConfigItem(storage, "n", "String", std::string("a\0b", 3)), OperationError);
    // No item may be left behind, not even one with some of its attributes set, so the values have
    // to be checked before the element is added.
    EXPECT_FALSE(storage.firstChild());
}

// ---- Removing the bridge settings ----

TEST(RemoveBridgeSettings, RemovesOnlyTheFirstHv) {
    // The order in the source is old1, A, old2, so a removal that took the last Hv or both of them
    // would give a different outline.
    auto dom = parseXmlDocument("<r><CmnServ>" + TWO_HV + "</CmnServ></r>");
    EXPECT_TRUE(removeBridgeSettings(dom));
    EXPECT_EQ(outline(dom.root().child("CmnServ")), "A Hv(old2)");
}

// The first removal serves to get a full configuration without an Hv. The second call then has
// nothing to do, and its result tells the caller that there is no change to write.
TEST(RemoveBridgeSettings, WithoutHvReportsFalseAndLeavesTheDocument) {
    auto dom = parseXmlDocument(DAEMON_CONFIG_WITH_BRIDGE);
    ASSERT_TRUE(removeBridgeSettings(dom));
    std::string before = formatXmlDocument(dom);
    EXPECT_FALSE(removeBridgeSettings(dom));
    EXPECT_EQ(formatXmlDocument(dom), before);
}

// The white space on both sides of the removed Hv stays in CmnServ as text. The element is
// therefore not empty, and it is written with two tags over two lines, not as the single empty tag
// an element without children gets.
TEST(RemoveBridgeSettings, AnElementLeftWithOnlyWhiteSpaceKeepsItsEndTag) {
    auto dom = parseXmlDocument("<r>\n  <CmnServ>\n    <Hv><ConfigItem/></Hv>\n  </CmnServ>\n</r>\n");
    ASSERT_TRUE(removeBridgeSettings(dom));
    EXPECT_EQ(formatXmlDocument(dom), crlf("<?xml version=\"1.0\" ?>\n<r>\n\t<CmnServ>\n\t</CmnServ>\n</r>\n"));
}

// In the first document CmnServ is the root itself and does hold an Hv, but the element is looked
// for below the root. In the second the Hv sits one level too deep, which is reported as a failure
// and not as false.
TEST(RemoveBridgeSettings, FailsWithoutCmnServOrWithADeeperHv) {
    auto none = parseXmlDocument("<CmnServ><Hv/></CmnServ>");
    EXPECT_EQ(failureOf([&] { removeBridgeSettings(none); }), "missing CmnServ element below the root element");
    auto deeper = parseXmlDocument("<r><CmnServ><Group><Hv/></Group></CmnServ></r>");
    EXPECT_EQ(failureOf([&] { removeBridgeSettings(deeper); }),
              "Hv element is not a direct child of CmnServ and cannot be removed");
}

// ---- Removing the bridge loggers ----

std::string logger(const std::string& name, const char* level = "DEBUG") {
    // One entry with its indentation and line end, so that calls can be strung together into the
    // body of a loggers element.
    return "  <logger name=\"" + name + "\">\n    <level value=\"" + level + "\"/>\n  </logger>\n";
}

// Nine entries go in and two remain. HvTimelineLoader occurs twice and both are removed, so the
// search does not stop at the first match. The entry in lower case stays, because names are
// compared by case, and so does the comment between the entries.
TEST(RemoveBridgeLoggers, EveryEntryOfTheSixNamesGoesAndTheRestStays) {
    std::string source =
        "<?xml version=\"1.0\"?>\n<loggers>\n" + logger("CmnServ.Core", "INFO") +
        logger("CmnServ.HvStorage.HvDeviceInfoCacheManager") + logger("CmnServ.HvStorage.HvTimelineLoader") +
        "  <!-- bridge -->\n" + logger("CmnServ.HvStorage.HvTimelineLoaderManager") +
        logger("CmnServ.HvStorage.HvStreamController") + logger("CmnServ.HvStorage.HvClipLookupUtil") +
        logger("CmnServ.MediaServer.Detail.MediaQueryHandler") + logger("CmnServ.HvStorage.HvTimelineLoader") +
        logger("cmnserv.hvstorage.hvclipLookuputil") + "</loggers>\n";
    auto dom = parseXmlDocument(source);
    EXPECT_TRUE(removeBridgeLoggers(dom));
    // The white space that stood around the removed entries leaves no blank lines behind, since
    // the writer drops those.
    EXPECT_EQ(formatXmlDocument(dom), crlf("<?xml version=\"1.0\" ?>\n"
                                           "<loggers>\n"
                                           "\t<logger name=\"CmnServ.Core\">\n"
                                           "\t\t<level value=\"INFO\"/>\n"
                                           "\t</logger>\n"
                                           "\t<!-- bridge -->\n"
                                           "\t<logger name=\"cmnserv.hvstorage.hvclipLookuputil\">\n"
                                           "\t\t<level value=\"DEBUG\"/>\n"
                                           "\t</logger>\n"
                                           "</loggers>\n"));
}

// The result is compared with the formatted source and not with the source itself, as formatting
// alone adds a declaration and changes the indentation.
TEST(RemoveBridgeLoggers, WithoutEntriesTheDocumentStaysAsItWas) {
    std::string source = "<loggers>\n" + logger("CmnServ.Core") + "</loggers>\n";
    auto dom = parseXmlDocument(source);
    EXPECT_FALSE(removeBridgeLoggers(dom));
    EXPECT_EQ(formatXmlDocument(dom), rewritten(source));
}

// A matching entry inside a group is found and refused. Passing over it would leave a bridge
// logger in the file while the caller is told that there was nothing to remove.
TEST(RemoveBridgeLoggers, FailsForAnEntryDeeperThanTheRoot) {
    auto dom =
        parseXmlDocument("<loggers><group>" + logger("CmnServ.HvStorage.HvClipLookupUtil") + "</group></loggers>");
    EXPECT_EQ(failureOf([&] { removeBridgeLoggers(dom); }),
              "logger element is not a direct child of the root element and cannot be removed");
}

// ---- Reading ----

struct ReadCase {
    const char* name;
    std::string bytes;
    std::string failure;
    // The text ends before its root element is complete, which callers tell apart by the failure's type.
    bool incomplete = false;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadFailure : public ::testing::TestWithParam<ReadCase> {};

// Handlers are tried in order, so the one for the incomplete kind has to stand before the general
// one. Both compare the whole text, and each also fails if the case expected the other kind.
TEST_P(ReadFailure, GivesTheParsersTextAndKind) {
    const ReadCase& c = GetParam();
    try {
        parseXmlDocument(c.bytes);
        // Reached when the parser accepts the input. It records the failure and returns from the
        // test, so neither handler runs.
        FAIL() << "read without a failure";
    } catch (const IncompleteDocumentError& error) {
        EXPECT_TRUE(c.incomplete) << error.what();
        EXPECT_EQ(error.what(), c.failure);
    } catch (const OperationError& error) {
        EXPECT_FALSE(c.incomplete) << error.what();
        EXPECT_EQ(error.what(), c.failure);
    }
}

// Gives the bare bool at the end of a row a name. Rows without it take the field's default and
// expect the general kind.
const bool INCOMPLETE = true;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFailure,
    ::testing::Values(
        ReadCase{"Empty", "", "no element found: line 1, column 0", INCOMPLETE},
        ReadCase{"DeclarationOnly", "<?xml version=\"1.0\"?>\r\n", "no element found: line 2, column 0", INCOMPLETE},
        ReadCase{"CommentsOnly", "<!-- a -->\n<!-- b -->", "no element found: line 2, column 10", INCOMPLETE},
        ReadCase{"CutInText", "<r>\r\n  <a x=\"1\"/>\r\n  <b>te", "no element found: line 3, column 7", INCOMPLETE},
        ReadCase{"CutAfterATag", "<r>\n<a>", "no element found: line 2, column 3", INCOMPLETE},
        // Cut inside a token, the parser stops at the token's start.
        ReadCase{"CutInAStartTag", "<r>\n<a x=\"1", "no element found: line 2, column 0", INCOMPLETE},
        ReadCase{"CutInAnEndTag", "<r><a></a", "no element found: line 1, column 6", INCOMPLETE},
        ReadCase{"CutInAComment", "<r><!-- a > b", "no element found: line 1, column 3", INCOMPLETE},
        ReadCase{"MismatchedTags", "<r>\n<a></b>\n</r>", "mismatched tag: line 2, column 5"},
        ReadCase{"FaultBeforeTheCut", "<r x=1><a>", "not well-formed (invalid token): line 1, column 5"},
        ReadCase{"CutCommentAfterTheRoot", "<r/>\n<!-- a", "unclosed token: line 2, column 0"},
        ReadCase{"TextAfterTheRoot", "<r/>\nleft over", "junk after document element: line 2, column 0"},
        ReadCase{"SecondRoot", "<r/><r/>", "junk after document element: line 1, column 4"},
        ReadCase{"InvalidUtf8", "<r>\n\xC3(</r>", "not well-formed (invalid token): line 2, column 0"},
        ReadCase{"ControlCharacter", "<r>a\x01</r>", "not well-formed (invalid token): line 1, column 4"},
        ReadCase{"ReferenceToNul", "<r x=\"a&#0;b\"/>", "reference to invalid character number: line 1, column 7"},
        ReadCase{"UnknownEncoding", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><r/>",
                 "unknown encoding: line 1, column 30"},
        ReadCase{"UndefinedWindows1252Byte", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\x81</r>",
                 "not well-formed (invalid token): line 2, column 3"},
        // What an editor's "UTF-8 with BOM" makes of a file whose declaration it leaves alone.
        ReadCase{"Utf8ByteOrderMarkBeforeALatin1Declaration",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xC3\xA9</r>",
                 "the UTF-8 byte order mark contradicts the declared encoding ISO-8859-1: line 1, column 1"},
        ReadCase{"Utf8ByteOrderMarkBeforeAWindows1252Declaration",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>caf\xC3\xA9</r>",
                 "the UTF-8 byte order mark contradicts the declared encoding windows-1252: line 1, column 1"},
        ReadCase{"Utf8ByteOrderMarkBeforeAnAsciiDeclaration",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>",
                 "the UTF-8 byte order mark contradicts the declared encoding US-ASCII: line 1, column 1"},
        // Written back as the literal text, a reference to an entity declared nowhere would change the value.
        ReadCase{"UndefinedEntity", "<r>&nbsp;</r>", "undefined entity: line 1, column 3"},
        ReadCase{"UndefinedEntityInAValue", "<r a=\"&nbsp;\"/>", "undefined entity: line 1, column 0"},
        ReadCase{"UndefinedEntityBesideAnExternalDocumentType", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&nbsp;</r>",
                 "undefined entity: line 1, column 30"},
        ReadCase{"EntityInAValueBesideAnExternalDocumentType", "<!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"x&nbsp;\"/>",
                 "document is not standalone: line 1, column 27"},
        // Expanded in an attribute value, these would lose the reference to u without a word.
        ReadCase{"EntityReferringToAnUndeclaredOneBesideAnExternalDocumentType",
                 "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY a \"(&b;)\"><!ENTITY b \"x&u;y\">]><r a=\"&a;\"/>",
                 "document is not standalone: line 1, column 68"},
        ReadCase{"FirstOfTwoDeclarationsReferringToAnUndeclaredEntity",
                 "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY a \"&u;\"><!ENTITY a \"x\">]><r a=\"&a;\"/>",
                 "document is not standalone: line 1, column 62"},
        // The parser takes no declaration after a reference to a parameter entity, which it does not read.
        ReadCase{"EntityDeclaredAfterAParameterEntityReference",
                 "<!DOCTYPE r [<!ENTITY % p \"\">%p;<!ENTITY co \"Morvane\">]><r a=\"&co;\"/>",
                 "document is not standalone: line 1, column 56"},
        // A cycle is the parser's to report.
        ReadCase{"RecursiveEntityBesideAnExternalDocumentType",
                 "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r a=\"&a;\"/>",
                 "recursive entity reference: line 1, column 64"},
        ReadCase{"ExternalEntity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\">]><r>&e;</r>",
                 "error in processing external entity reference: line 1, column 44"},
        // The parser takes MICRO SIGN in a name from ISO-8859-1 but not from UTF-8, the written form's encoding.
        ReadCase{"NameTheWrittenFormCannotHold", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a\xB5/></r>",
                 "not well-formed (invalid token): line 1, column 46"},
        ReadCase{"DuplicateAttribute", "<r a=\"1\" a=\"2\"/>", "duplicate attribute: line 1, column 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The value of who passes through two steps. Its &#38; is resolved when the entity is declared,
// which leaves "Tom &amp; Jerry", and that is resolved to "Tom & Jerry" where the entity is used.
// The value of item holds markup, so its use creates a real i element in the tree.
TEST(Reading, EntitiesDeclaredInTheDocumentAreExpanded) {
    const std::string source = "<!DOCTYPE r [<!ENTITY who \"Tom &#38;amp; Jerry\"><!ENTITY item '<i n=\"&who;\"/>'>]>"
                               "<r a=\"&who;\">&who;&item;</r>";
    const XmlDocument dom = parseXmlDocument(source);
    EXPECT_EQ(dom.root().attribute("a"), "Tom & Jerry");
    EXPECT_EQ(textOf(dom.root()), "Tom & Jerry");
    EXPECT_EQ(dom.root().child("i").attribute("n"), "Tom & Jerry");
    const std::string written = formatXmlDocument(dom);
    // The declarations stay in the document type word for word, but the references to them are
    // replaced by their content. The text now stands beside an element and so moves to its own
    // line.
    EXPECT_EQ(written, crlf("<?xml version=\"1.0\" ?>\n"
                            "<!DOCTYPE r [<!ENTITY who \"Tom &#38;amp; Jerry\"><!ENTITY item '<i n=\"&who;\"/>'>]>\n"
                            "<r a=\"Tom &amp; Jerry\">\n"
                            "\tTom &amp; Jerry\n"
                            "\t<i n=\"Tom &amp; Jerry\"/>\n"
                            "</r>\n"));
    EXPECT_EQ(rewritten(written), written);
}

struct DeclaredEntityCase {
    const char* name;
    // Written back as it is, so each one has to be in the form the writer gives it, on one line.
    std::string doctype;
    std::string value; // of a="&co;"
};

void PrintTo(const DeclaredEntityCase& c, std::ostream* os) {
    *os << c.name;
}

// The document type's external part is not read, but what the document itself declares is known.
class DeclaredEntityInANotStandaloneDocument : public ::testing::TestWithParam<DeclaredEntityCase> {};

// The counterpart of the read failures with external document types: there a value depends on
// something undeclared, here all that is needed stands in the document itself.
TEST_P(DeclaredEntityInANotStandaloneDocument, IsExpandedInAnAttributeValue) {
    const DeclaredEntityCase& c = GetParam();
    const XmlDocument dom = parseXmlDocument(c.doctype + "<r a=\"&co;\"/>");
    EXPECT_EQ(dom.root().attribute("a"), c.value);
    const std::string written = formatXmlDocument(dom);
    // The value goes into the expected text without escaping, so a case must not use markup
    // characters or characters outside ASCII in it.
    EXPECT_EQ(written, crlf("<?xml version=\"1.0\" ?>\n" + c.doctype + "\n<r a=\"" + c.value + "\"/>\n"));
    EXPECT_EQ(rewritten(written), written);
}

// In the second case co is "M&o;e" and o, declared after it, is "orvan", which together give the
// expected value. An entity's content is thus looked up when it is used and not when it is
// declared. In the third case the later declaration refers to the undeclared u, but the first one
// counts, so u is not needed. In the last case co comes before %p; and is therefore still taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredEntityInANotStandaloneDocument,
    ::testing::Values(
        DeclaredEntityCase{"BesideAnExternalDocumentType", "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY co \"Morvane\">]>",
                           "Morvane"},
        DeclaredEntityCase{"ReferringToOneDeclaredAfterIt",
                           "<!DOCTYPE r PUBLIC \"-//M//r//EN\" \"r.dtd\" [<!ENTITY co \"M&o;e\"><!ENTITY o "
                           "\"orvan\">]>",
                           "Morvane"},
        DeclaredEntityCase{"TheFirstOfTwoDeclarationsCounts",
                           "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY co \"Morvane\"><!ENTITY co \"&u;\">]>", "Morvane"},
        DeclaredEntityCase{"DeclaredBeforeAParameterEntityReference",
                           "<!DOCTYPE r [<!ENTITY co \"Morvane\"><!ENTITY % p \"\">%p;]>", "Morvane"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside a comment "&#0;" is plain characters. In an attribute value the same reference makes the
// read fail.
TEST(Reading, ReferencesInCommentsAreNotChecked) {
    EXPECT_NO_THROW(parseXmlDocument("<r><!-- &#0; --></r>"));
}

// The bytes are a std::string because UTF-16 input contains zero bytes, at which a plain char
// pointer would appear to end.
struct EncodingCase {
    const char* name;
    std::string bytes;
    std::string text;    // of <r>, UTF-8
    std::string written; // the line of <r>
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

// The written form has no encoding in its declaration and uses references for text outside ASCII.
// Whatever encoding the input had, the last line shows that the text can be read again without
// knowing it.
TEST_P(Encoding, IsHonouredAndWrittenAsReferences) {
    auto dom = parseXmlDocument(GetParam().bytes);
    EXPECT_EQ(textOf(dom.root()), GetParam().text);
    std::string written = formatXmlDocument(dom);
    EXPECT_EQ(written, crlf("<?xml version=\"1.0\" ?>\n" + GetParam().written + "\n"));
    EXPECT_EQ(textOf(parseXmlDocument(written).root()), GetParam().text);
}

// The UTF-8 bytes of U+20AC and U+00E9, which are 8364 and 233 in the references expected below.
const std::string EURO_AND_E = "\xE2\x82\xAC\xC3\xA9";

// Turns UTF-16 code units into bytes in the order asked for. U+20AC has the high byte 20 and the
// low byte AC, so it becomes AC 20 in little endian and 20 AC in big endian. The byte order mark
// is not added here; it has to be the first character of the text.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (char16_t c : text) {
        const char high = static_cast<char>(c >> 8);
        const char low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Latin1 and Windows1252 hold the same two bytes and differ in the first: 80 is the control
// character 128 in one and the euro sign in the other, so the declared name must be followed
// exactly. The UTF-16 row without a declaration gives its length, 20 bytes for ten code units with
// the mark, because the literal would otherwise end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encoding,
    ::testing::Values(
        EncodingCase{"Utf8WithoutDeclaration", "<r>" + EURO_AND_E + "</r>", EURO_AND_E, "<r>&#8364;&#233;</r>"},
        EncodingCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBF<r>" + EURO_AND_E + "</r>", EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"Utf8WithByteOrderMarkAndDeclaration",
                     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r>" + EURO_AND_E + "</r>", EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"Utf8WithByteOrderMarkAndADeclarationWithoutEncoding",
                     "\xEF\xBB\xBF<?xml version=\"1.0\"?><r>" + EURO_AND_E + "</r>", EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"Latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\x80\xE9</r>", "\xC2\x80\xC3\xA9",
                     "<r>&#128;&#233;</r>"},
        EncodingCase{"Windows1252", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?><r>\x80\xE9</r>", EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"Utf16LittleEndian", std::string("\xFF\xFE<\0r\0>\0\xAC\x20\xE9\0<\0/\0r\0>\0", 20), EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"Utf16LittleEndianWithDeclaration",
                     utf16(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u20AC\u00E9</r>", false), EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"Utf16BigEndianWithDeclaration",
                     utf16(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u20AC\u00E9</r>", true), EURO_AND_E,
                     "<r>&#8364;&#233;</r>"},
        EncodingCase{"AsciiSurrogatePairReference", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><r>&#x1F600;</r>",
                     "\xF0\x9F\x98\x80", "<r>&#128512;</r>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Callers can treat a file that does not exist differently from one that cannot be read, so the
// two must not share a type. Nothing is written before the first read, which makes the file
// missing.
TEST_F(DocumentFiles, AMissingFileIsToldApartFromOtherReadFailures) {
    EXPECT_THROW(readXmlDocument(files, CONFIG_PATH), MissingFileError);
    // A folder under the name of a file is something that exists but cannot be read as one.
    root.makeFolder("C:\\Program Files\\Morvane\\Daskel\\Folder.cfg");
    try {
        readXmlDocument(files, "C:\\Program Files\\Morvane\\Daskel\\Folder.cfg");
        FAIL() << "a folder was read";
    } catch (const MissingFileError&) {
        FAIL() << "a folder was taken for a missing file";
    } catch (const OperationError& error) {
        // The rest of the text is left open; what matters is that it names the path that failed.
        EXPECT_NE(std::string(error.what()).find("Folder.cfg"), std::string::npos) << error.what();
    }
}

// ---- Values in the file ----

class PasswordRoundTrip : public DocumentFiles, public ::testing::WithParamInterface<const char*> {};

// Goes through the file twice. The first trip shows that the password is read as it was given, and
// the second that writing the tree just read gives the same bytes.
TEST_P(PasswordRoundTrip, ReadsBackUnchanged) {
    root.writeFile(CONFIG_PATH, DAEMON_CONFIG);
    auto dom = readXmlDocument(files, CONFIG_PATH);
    applyBridgeSettings(dom, "bridge", GetParam(), "10.0.0.5", "443");
    writeXmlDocument(files, dom, CONFIG_PATH);
    std::string written = root.readFile(CONFIG_PATH);

    auto back = readXmlDocument(files, CONFIG_PATH);
    // The first ConfigItem of the Hv holds the user name and the password is in the next one. The
    // tree comes from an indented file, so there may be white space between the two, which
    // nextElement passes over.
    XmlNode password = nextElement(findFirstElement(back.root(), "Hv").child("ConfigItem"));
    EXPECT_EQ(password.attribute("value"), GetParam());
    writeXmlDocument(files, back, CONFIG_PATH);
    EXPECT_EQ(root.readFile(CONFIG_PATH), written);
}

// A parser turns a raw tab, CR or LF in an attribute value into a blank, so those survive only as
// references. The value "&amp;]]>" must come back with its five characters "&amp;" and not as a
// single "&". Blanks at both ends must not be trimmed.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordRoundTrip,
                         ::testing::Values("a&b<c>d\"e'f", "&amp;]]>", "tab\there", "cr\rlf\ncrlf\r\nend",
                                           "  blanks around  ", "P\xC3\xA4sswort\xE2\x82\xAC\xF0\x9F\x94\x91"));

// The round trip above would also succeed with other ways of escaping; this pins down the one in
// use, with decimal references for tab, CR, LF and the character outside ASCII.
TEST(PasswordForm, SpecialCharactersAreWrittenAsReferences) {
    auto dom = parseXmlDocument("<r><CmnServ/><CmnSys><Storage/></CmnSys></r>");
    applyBridgeSettings(dom, "u", "a&<>\"'\t\r\n\xC3\xA9", "h", "1");
    EXPECT_NE(formatXmlDocument(dom).find("value=\"a&amp;&lt;&gt;&quot;'&#9;&#13;&#10;&#233;\""), std::string::npos);
}

class UnwritableValue : public DocumentFiles, public ::testing::WithParamInterface<std::string> {};

// These values are accepted into the tree, unlike one with a NUL, and are refused when the
// document is written. The caller must therefore expect a failure from writeXmlDocument even after
// the edit has succeeded.
TEST_P(UnwritableValue, FailsAndLeavesTheFileAsItWas) {
    root.writeFile(CONFIG_PATH, DAEMON_CONFIG);
    auto dom = readXmlDocument(files, CONFIG_PATH);
    applyBridgeSettings(dom, "bridge", "secret" + GetParam(), "10.0.0.5", "443");
    std::string failure = failureOf([&] { writeXmlDocument(files, dom, CONFIG_PATH); });
    EXPECT_EQ(failure, "cannot write the document: the value of attribute \"value\" of element \"ConfigItem\" "
                       "holds a character that XML cannot hold (a control character or malformed UTF-8)");
    // The value in question is a password, so the failure names the attribute and the element but
    // must not quote any of the content.
    EXPECT_EQ(failure.find("secret"), std::string::npos);
    // The file still has its old content in full, so the check has to come before anything in it
    // is replaced.
    EXPECT_EQ(root.readFile(CONFIG_PATH), DAEMON_CONFIG);
}

// Two control characters, a byte that does not occur in UTF-8, and a two-byte sequence without its
// second byte. The last two are formed like UTF-8 but stand for U+FFFE, which XML excludes, and
// for the surrogate D800, which UTF-8 does not allow.
INSTANTIATE_TEST_SUITE_P(Cases, UnwritableValue,
                         ::testing::Values(std::string("\x01"), std::string("\x1B[0m"), std::string("\xFF"),
                                           std::string("\xC3"), std::string("\xEF\xBF\xBE"),
                                           std::string("\xED\xA0\x80")));

// Every HvPasswords value is masked wherever and however its item is written, found as the parser reads the
// file; every other byte stays as it was.
TEST(PasswordMask, FindsEveryItemByItsStructure) {
    // The mask has eight asterisks whatever the value was, so even an empty password gets them and
    // its length is not shown. In "name by reference" &#80; is P, so the name matches only after
    // it has been resolved. A comment that holds an item is masked as a whole, while the one
    // beside it stays. Text that cannot be parsed is shown as it is if no item appears in it, and
    // is otherwise replaced entirely by a note.
    const struct {
        std::string name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"as written", "<a><ConfigItem name=\"HvPasswords\" type=\"String\" value=\"s3cr&#233;t\"/></a>",
         "<a><ConfigItem name=\"HvPasswords\" type=\"String\" value=\"********\"/></a>"},
        {"value first", "<a><ConfigItem value=\"s3cret\" name=\"HvPasswords\"/></a>",
         "<a><ConfigItem value=\"********\" name=\"HvPasswords\"/></a>"},
        {"single quotes", "<a><ConfigItem name='HvPasswords' value='it\"s'/></a>",
         "<a><ConfigItem name='HvPasswords' value='********'/></a>"},
        {"over lines", "<a>\r\n<ConfigItem\r\n  name = \"HvPasswords\"\r\n  value\t=\r\n'x y'\r\n></ConfigItem></a>",
         "<a>\r\n<ConfigItem\r\n  name = \"HvPasswords\"\r\n  value\t=\r\n'********'\r\n></ConfigItem></a>"},
        {"name by reference", "<a><i name=\"Hv&#80;asswords\" value=\"pw\"/><i name=\"HvUsernames\" value=\"pw\"/></a>",
         "<a><i name=\"Hv&#80;asswords\" value=\"********\"/><i name=\"HvUsernames\" value=\"pw\"/></a>"},
        {"two of them", "<a><i name=\"HvPasswords\" value=\"\"/><b><i name=\"HvPasswords\" value=\"2\"/></b></a>",
         "<a><i name=\"HvPasswords\" value=\"********\"/><b><i name=\"HvPasswords\" value=\"********\"/></b></a>"},
        {"value in another item's text", "<a><i name=\"HvHosts\" value=\"s3cret\">value=\"s3cret\"</i></a>",
         "<a><i name=\"HvHosts\" value=\"s3cret\">value=\"s3cret\"</i></a>"},
        {"commented out", "<a><!-- <i name=\"HvPasswords\" value=\"old\"/> --><!-- kept --></a>",
         "<a><!--********--><!-- kept --></a>"},
        {"declared in the DTD", "<!DOCTYPE a [<!ENTITY i '<i name=\"HvPasswords\" value=\"s\"/>'>]><a>&i;</a>",
         "<!DOCTYPE********><a>&i;</a>"},
        {"taken from an entity",
         "<!DOCTYPE a [<!ENTITY p \"s3cret\"><!-- c -->]><a><i name=\"HvPasswords\" "
         "value=\"&p;\"/></a>",
         "<!DOCTYPE********><a><i name=\"HvPasswords\" value=\"********\"/></a>"},
        {"a DTD without it", "<!DOCTYPE a [<!ENTITY h \"host\">]><a><i name=\"HvHosts\" value=\"&h;\"/></a>",
         "<!DOCTYPE a [<!ENTITY h \"host\">]><a><i name=\"HvHosts\" value=\"&h;\"/></a>"},
        {"not XML, no item", "<VolumeConfig>\r\n  <TargetSize>5</TargetSize>\r\n",
         "<VolumeConfig>\r\n  <TargetSize>5</TargetSize>\r\n"},
        {"not XML, an item", "<a><i name=\"HvPasswords\" value=\"s3cret\"/>",
         "(not shown: it could not be read to hide the passwords it may hold)\n"},
    };
    // In "taken from an entity" the document type does not name HvPasswords, but the password's
    // value comes from p, so the declaration is masked too. The next case has an entity used by a
    // different item, and there the document type stays readable.
    for (const auto& c : cases)
        EXPECT_EQ(withBridgePasswordsMasked(c.text), c.shown) << c.name;
}

// The text is parsed to find the values but the result is made of the file's own bytes, so the
// asterisks have to be in the file's encoding as well.
TEST(PasswordMask, KeepsTheFilesOwnEncoding) {
    // Each character is followed by a zero byte, which is its UTF-16 little endian form as long as
    // the text is ASCII. The mark at the start is what tells the parser the encoding.
    const auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += std::string{c, '\0'};
        return out;
    };
    // Asterisks of one byte each would shift the bytes after them and make the rest of the text
    // unreadable.
    EXPECT_EQ(withBridgePasswordsMasked(utf16le("<a><i name=\"HvPasswords\" value=\"s3cret\"/></a>")),
              utf16le("<a><i name=\"HvPasswords\" value=\"********\"/></a>"));
    EXPECT_EQ(withBridgePasswordsMasked(utf16le("<a><!--<i name=\"HvPasswords\" value=\"s\"/>--></a>")),
              utf16le("<a><!--********--></a>"));
    // The byte E9 in the other attribute must come out as that one byte and not as UTF-8, while
    // the E4 inside the password disappears with the value.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a h=\"\xE9\"><i name=\"HvPasswords\" "
                               "value=\"p\xE4ss\"/></a>";
    EXPECT_EQ(withBridgePasswordsMasked(latin1), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a h=\"\xE9\"><i "
                                                 "name=\"HvPasswords\" value=\"********\"/></a>");
}

} // namespace
} // namespace hvdlk
