/*
 * Writes store maps side by side as one SVG document, straight to the stream. WriteSvgMap sizes
 * the page by the tallest column, draws the legend and then calls Column for each store from left
 * to right. Column turns records into boxes through Boxes, which converts byte offsets to pixels.
 * SVG paints later elements over earlier ones, so the order of output decides what stays visible.
 * The state names from Kind also serve as keys for Colour and as legend labels, so the three have
 * to agree.
 */
#include "tools/varsim/SvgMap.h"

#include <algorithm>

#include "tools/varsim/NameText.h"
#include "tools/varsim/GuidText.h"
#include "tools/varsim/TextTable.h"

namespace varsim {

namespace {

constexpr uint64_t kSector = 4096;
constexpr double kRowWidth = 512;  // pixels per sector row: 8 bytes a pixel
constexpr double kRowHeight = 12;
constexpr double kHeatWidth = 14;
constexpr double kColumnGap = 48;
// Leaves room for the legend, which ends at y 24, and the column titles at y 46.
constexpr double kTop = 60;

// Makes text fit for element content and quoted attributes.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        // XML 1.0 forbids most control characters, so they become '?', tabs and newlines included.
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, out of that
        // range.
        default: out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
        }
    }
    return out;
}

// The state a person reads off a record.
const char* Kind(const RecordEntry& r)
{
    // A live header whose data has been replaced by an update shows as superseded, and the update
    // holding the newest data shows as live.
    switch (r.State) {
    case RecordState::Live: return r.Newest ? "live" : "superseded";
    case RecordState::Update: return r.Newest ? "live" : "superseded";
    case RecordState::Deleted: return "deleted";
    case RecordState::UnlinkedUpdate: return "superseded";
    case RecordState::Torn: return "torn";
    case RecordState::Malformed: return "damaged";
    }
    return "damaged";
}

// Takes a std::string so that the comparisons look at the text, not at pointers. A name without a
// branch gets the colour of damage.
const char* Colour(const std::string& kind)
{
    if (kind == "live") return "#3fae49";
    if (kind == "superseded") return "#b8c4b8";
    if (kind == "deleted") return "#d9534f";
    if (kind == "torn") return "#f0ad4e";
    if (kind == "guid-table") return "#4a7bd0";
    if (kind == "header") return "#555555";
    return "#8e44ad"; // damaged
}

// Returns plain text that the caller must escape. The size is the record's own, even where the
// drawn box is clipped.
std::string Title(const RecordEntry& r)
{
    std::string title = std::string(Kind(r)) + " record at " + Hex(r.Offset) + ", " + std::to_string(r.Size) + " bytes";
    if (r.IsHeader && r.Name) {
        title += ": " + Ucs2ToDisplay(*r.Name) + (r.Guid ? "-" + GuidBytesToText(*r.Guid) : "");
    }
    if (r.ChainHead) {
        title += " (update of " + Hex(*r.ChainHead) + ")";
    }
    if (!r.Problem.empty()) {
        title += " [" + r.Problem + "]";
    }
    return title;
}

// Boxes for bytes [offset, offset + size) of a column, split at sector rows.
void Boxes(std::ostream& out, double x0, uint64_t offset, uint64_t size, const char* colour)
{
    // For offset 4000 and size 200, the first 96 bytes give a box 12 pixels wide at x 500 of row
    // 0, the other 104 one of 13 pixels at the start of row 1. Widths below half a pixel are
    // raised to 0.5 so that tiny records can be seen; a size of 0 draws nothing.
    while (size > 0) {
        const uint64_t row = offset / kSector;
        const uint64_t inRow = offset % kSector;
        const uint64_t take = std::min(size, kSector - inRow);
        out << "<rect x=\"" << x0 + double(inRow) * kRowWidth / kSector << "\" y=\"" << kTop + double(row) * kRowHeight
            << "\" width=\"" << std::max(0.5, double(take) * kRowWidth / kSector) << "\" height=\"" << kRowHeight - 2
            << "\" fill=\"" << colour << "\" stroke=\"#222\" stroke-width=\"0.3\"/>";
        offset += take;
        size -= take;
    }
}

// Comes to 530 pixels; the 4 is the gap between heat bar and rows, which Column repeats for x0.
double ColumnWidth() { return kHeatWidth + 4 + kRowWidth; }

void Column(std::ostream& out, const SvgColumn& column, double x)
{
    const StoreMap& map = column.Map;
    // Rounded up, so 5000 bytes take two rows.
    const uint64_t rows = (map.Size + kSector - 1) / kSector;
    out << "<g class=\"store\"><text x=\"" << x << "\" y=\"" << kTop - 14 << "\" font-size=\"13\">"
        << Escape(column.Title) << "</text>\n";
    const double x0 = x + kHeatWidth + 4;
    // Free space and the sector grid first, records over them.
    for (uint64_t row = 0; row < rows; ++row) {
        out << "<rect x=\"" << x0 << "\" y=\"" << kTop + double(row) * kRowHeight << "\" width=\"" << kRowWidth
            << "\" height=\"" << kRowHeight - 2 << "\" fill=\"#ffffff\" stroke=\"#999\" stroke-width=\"0.5\"/>";
    }
    out << "\n";
    // The erase count of each sector as a heat bar.
    const uint32_t hottest = column.Erases.empty() ? 0 : *std::max_element(column.Erases.begin(), column.Erases.end());
    // Erases may be shorter than the column or empty; sectors without a count get no bar.
    for (uint64_t row = 0; row < rows && row < column.Erases.size(); ++row) {
        // Relative to the hottest sector of this column, so shades cannot be compared between
        // columns. With 50 erases against a maximum of 200, heat is 0.25 and the colour
        // rgb(255,205,205); no erases give white.
        const double heat = hottest == 0 ? 0 : double(column.Erases[row]) / hottest;
        const int red = 255;
        const int other = int(255 - 200 * heat);
        out << "<rect class=\"heat\" x=\"" << x << "\" y=\"" << kTop + double(row) * kRowHeight << "\" width=\""
            << kHeatWidth << "\" height=\"" << kRowHeight - 2 << "\" fill=\"rgb(" << red << "," << other << ","
            << other << ")\"><title>sector " << row << ": erased " << column.Erases[row]
            << " times</title></rect>";
    }
    if (map.HeaderSize != 0) {
        out << "<g class=\"header\"><title>flash header, " << map.HeaderSize << " bytes</title>";
        Boxes(out, x0, 0, map.HeaderSize, Colour("header"));
        out << "</g>\n";
    }
    for (const RecordEntry& record : map.Records) {
        // Clips a damaged size to the image: 0x40 bytes at 0xFFF0 of 0x10000 become 0x10. The
        // inner min gives 0 for an offset past the end, where the subtraction would wrap.
        const uint64_t size = std::min<uint64_t>(record.Size, map.Size - std::min(record.Offset, map.Size));
        out << "<g class=\"record\" data-state=\"" << Kind(record) << "\"><title>" << Escape(Title(record))
            << "</title>";
        // At least one byte, as Boxes would draw nothing for 0 and the record would be invisible.
        Boxes(out, x0, record.Offset, std::max<uint64_t>(size, 1), Colour(Kind(record)));
        out << "</g>\n";
    }
    if (!map.Guids.empty()) {
        // The table grows down from the end of the image, so the last entry has the lowest offset
        // and the box runs from it to the end.
        const uint64_t start = map.Guids.back().Offset;
        out << "<g class=\"guid-table\"><title>GUID table, " << map.Guids.size() << " entries</title>";
        Boxes(out, x0, start, map.Size - start, Colour("guid-table"));
        out << "</g>\n";
    }
    out << "</g>\n";
}

} // namespace

void WriteSvgMap(std::ostream& out, const std::vector<SvgColumn>& columns)
{
    // Starts at 1 so that a page without columns still has a row's height.
    uint64_t rows = 1;
    for (const SvgColumn& column : columns) {
        rows = std::max<uint64_t>(rows, (column.Map.Size + kSector - 1) / kSector);
    }
    // Two columns need 20 + 2 * (530 + 48) = 1176 pixels; the loop below must advance x by the
    // same step.
    const double width = 20 + double(columns.size()) * (ColumnWidth() + kColumnGap);
    const double height = kTop + double(rows) * kRowHeight + 40;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    // The legend.
    double lx = 20;
    for (const char* kind : {"live", "superseded", "deleted", "torn", "damaged", "guid-table", "header"}) {
        out << "<rect x=\"" << lx << "\" y=\"12\" width=\"12\" height=\"12\" fill=\"" << Colour(kind)
            << "\"/><text x=\"" << lx + 16 << "\" y=\"22\" font-size=\"12\">" << kind << "</text>";
        lx += 100;
    }
    out << "<text x=\"" << lx << "\" y=\"22\" font-size=\"12\">one row per 4 KiB sector; left bar: erase count</text>\n";
    double x = 20;
    for (const SvgColumn& column : columns) {
        Column(out, column, x);
        x += ColumnWidth() + kColumnGap;
    }
    out << "</svg>\n";
}

} // namespace varsim
