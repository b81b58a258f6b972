#include "tools/varsim/SvgMap.h"

#include <algorithm>
#include <map>

#include "tools/varsim/GuidText.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/TextTable.h"

namespace varsim {

namespace {

constexpr uint64_t kSector = 4096;
constexpr double kRowWidth = 1024; // pixels per sector row: 4 bytes a pixel
constexpr double kRowHeight = 16;
constexpr double kBoxHeight = 14;
constexpr double kLabelWidth = 60; // the row's offset, right-aligned
constexpr double kHeatWidth = 14;
constexpr double kColumnGap = 40;
constexpr double kTop = 64;
constexpr double kNameFont = 10;
constexpr double kSummaryLine = 16;
constexpr size_t kFindingsShown = 8; // per column in the summary; the rest are counted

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

// What check found at each record offset: damage outranks a lost record.
using Verdicts = std::map<uint64_t, FindingKind>;

Verdicts FindingsByOffset(const std::vector<Finding>& findings)
{
    Verdicts verdicts;
    for (const Finding& finding : findings) {
        if (finding.Kind == FindingKind::Note) {
            continue;
        }
        auto [at, added] = verdicts.emplace(finding.Offset, finding.Kind);
        if (!added && finding.Kind == FindingKind::Damage) {
            at->second = FindingKind::Damage;
        }
    }
    return verdicts;
}

// The state a person reads off a record, check's verdict first.
const char* Kind(const RecordEntry& r, const Verdicts& verdicts)
{
    if (auto found = verdicts.find(r.Offset); found != verdicts.end()) {
        return found->second == FindingKind::Damage ? "damaged" : "lost";
    }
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

// The fills, in the legend's order. Damage is hatched so that it reads as
// damage in grey print too.
struct Fill {
    const char* Kind;
    const char* Paint;
    const char* Meaning;
};
constexpr Fill kFills[] = {
    {"live", "#3fae49", "live"},
    {"superseded", "#b8c4b8", "superseded"},
    {"deleted", "#d9534f", "deleted"},
    {"torn", "#f0ad4e", "torn write"},
    {"damaged", "url(#damaged)", "damaged"},
    {"lost", "#f7dc6f", "lost behind damage"},
    {"free", "#ffffff", "free (erased)"},
    {"guid-table", "#4a7bd0", "GUID table"},
    {"header", "#555555", "flash header"},
};

const char* Paint(const std::string& kind)
{
    for (const Fill& fill : kFills) {
        if (kind == fill.Kind) {
            return fill.Paint;
        }
    }
    return "url(#damaged)";
}

// Dark text on light fills, white on the dark ones.
const char* TextPaint(const std::string& kind)
{
    return kind == "live" || kind == "deleted" || kind == "damaged" || kind == "guid-table" || kind == "header"
               ? "#ffffff"
               : "#111111";
}

std::string RecordName(const RecordEntry& r)
{
    if (!r.IsHeader || !r.Name) {
        return "";
    }
    return Ucs2ToDisplay(*r.Name);
}

std::string Title(const RecordEntry& r, const char* kind)
{
    std::string title = std::string(kind) + " record at " + Hex(r.Offset) + ", " + std::to_string(r.Size) + " bytes";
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

struct Geometry {
    double X0; // where the rows start
    double Y0;
};

double RowY(const Geometry& g, uint64_t row) { return g.Y0 + double(row) * kRowHeight; }

// Boxes for bytes [offset, offset + size) of a column, split at sector rows.
// Returns the width of the first box, where a name may go.
double Boxes(std::ostream& out, const Geometry& g, uint64_t offset, uint64_t size, const std::string& kind)
{
    double first = 0;
    bool firstBox = true;
    while (size > 0) {
        const uint64_t row = offset / kSector;
        const uint64_t inRow = offset % kSector;
        const uint64_t take = std::min(size, kSector - inRow);
        const double width = std::max(1.0, double(take) * kRowWidth / kSector);
        out << "<rect x=\"" << g.X0 + double(inRow) * kRowWidth / kSector << "\" y=\"" << RowY(g, row)
            << "\" width=\"" << width << "\" height=\"" << kBoxHeight << "\" fill=\"" << Paint(kind)
            << "\" stroke=\"#222\" stroke-width=\"0.3\"/>";
        if (firstBox) {
            first = width;
            firstBox = false;
        }
        offset += take;
        size -= take;
    }
    return first;
}

// The name inside the record's first box when the box can hold it.
void NameLabel(std::ostream& out, const Geometry& g, uint64_t offset, double boxWidth, const std::string& name,
               const std::string& kind)
{
    const double textWidth = 0.6 * kNameFont * double(name.size()) + 4;
    if (name.empty() || boxWidth < textWidth) {
        return;
    }
    out << "<text class=\"name\" x=\"" << g.X0 + double(offset % kSector) * kRowWidth / kSector + 2 << "\" y=\""
        << RowY(g, offset / kSector) + kBoxHeight - 3.5 << "\" font-size=\"" << kNameFont << "\" fill=\""
        << TextPaint(kind) << "\">" << Escape(name) << "</text>";
}

double LegendWidth(const Fill& fill) { return 16 + 7.0 * double(std::char_traits<char>::length(fill.Meaning)) + 14; }

double ColumnWidth() { return kLabelWidth + kHeatWidth + 4 + kRowWidth; }

void Column(std::ostream& out, const SvgColumn& column, double x)
{
    const StoreMap& map = column.Map;
    const Verdicts verdicts = FindingsByOffset(column.Findings);
    const uint64_t rows = (map.Size + kSector - 1) / kSector;
    const Geometry g{x + kLabelWidth + kHeatWidth + 4, kTop};
    out << "<g class=\"store\"><text x=\"" << x << "\" y=\"" << kTop - 12 << "\" font-size=\"13\">"
        << Escape(column.Title) << "</text>\n";
    // The rows, each labelled with the offset it starts at; the free space
    // and everything else over them.
    for (uint64_t row = 0; row < rows; ++row) {
        out << "<text class=\"offset\" x=\"" << x + kLabelWidth - 4 << "\" y=\"" << RowY(g, row) + kBoxHeight - 3.5
            << "\" font-size=\"10\" font-family=\"monospace\" text-anchor=\"end\">" << Hex(row * kSector, 5)
            << "</text><rect x=\"" << g.X0 << "\" y=\"" << RowY(g, row) << "\" width=\""
            << double(std::min<uint64_t>(kSector, map.Size - row * kSector)) * kRowWidth / kSector << "\" height=\""
            << kBoxHeight << "\" fill=\"#e4e4e4\" stroke=\"#999\" stroke-width=\"0.5\"/>";
    }
    out << "\n";
    // The erase count of each sector as a heat bar.
    const uint32_t hottest = column.Erases.empty() ? 0 : *std::max_element(column.Erases.begin(), column.Erases.end());
    for (uint64_t row = 0; row < rows && row < column.Erases.size(); ++row) {
        const double heat = hottest == 0 ? 0 : double(column.Erases[row]) / hottest;
        const int other = int(255 - 200 * heat);
        out << "<rect class=\"heat\" x=\"" << x + kLabelWidth << "\" y=\"" << RowY(g, row) << "\" width=\""
            << kHeatWidth << "\" height=\"" << kBoxHeight << "\" fill=\"rgb(255," << other << "," << other
            << ")\"><title>sector " << row << ": erased " << column.Erases[row] << " times</title></rect>";
    }
    if (map.HeaderSize != 0) {
        out << "<g class=\"header\"><title>flash header, " << map.HeaderSize << " bytes</title>";
        Boxes(out, g, 0, map.HeaderSize, "header");
        out << "</g>\n";
    }
    const uint64_t guidStart = map.Guids.empty() ? map.Size : map.Guids.back().Offset;
    if (map.FreeSpace < guidStart) {
        out << "<g class=\"free\"><title>free space at " << Hex(map.FreeSpace) << ", " << guidStart - map.FreeSpace
            << " bytes</title>";
        Boxes(out, g, map.FreeSpace, guidStart - map.FreeSpace, "free");
        out << "</g>\n";
    }
    // A damaged record's Size cannot be trusted: its box ends where the next
    // record is known to start.
    std::vector<uint64_t> starts;
    for (const std::vector<RecordEntry>* records : {&map.Records, &column.Beyond}) {
        for (const RecordEntry& record : *records) {
            starts.push_back(record.Offset);
        }
    }
    std::sort(starts.begin(), starts.end());
    auto extent = [&](const RecordEntry& record, const char* kind) {
        uint64_t end = std::min<uint64_t>(record.Offset + record.Size, map.Size);
        if (std::string(kind) == "damaged") {
            auto next = std::upper_bound(starts.begin(), starts.end(), record.Offset);
            end = std::min(end, next != starts.end() ? *next : std::max(map.FreeSpace, record.Offset + 1));
        }
        return end > record.Offset ? end - record.Offset : 1;
    };
    for (const RecordEntry& record : column.Beyond) {
        out << "<g class=\"record\" data-state=\"lost\"><title>" << Escape(Title(record, "lost")) << "</title>";
        const double width = Boxes(out, g, record.Offset, extent(record, "lost"), "lost");
        NameLabel(out, g, record.Offset, width, RecordName(record), "lost");
        out << "</g>\n";
    }
    for (const RecordEntry& record : map.Records) {
        const char* kind = Kind(record, verdicts);
        const uint64_t size = extent(record, kind);
        out << "<g class=\"record\" data-state=\"" << kind << "\"><title>" << Escape(Title(record, kind))
            << "</title>";
        const double width = Boxes(out, g, record.Offset, size, kind);
        NameLabel(out, g, record.Offset, width, RecordName(record), kind);
        out << "</g>\n";
    }
    // Damage check names where no record starts (a walk that stops short).
    for (const Finding& finding : column.Findings) {
        if (finding.Kind == FindingKind::Damage && finding.Offset < map.Size &&
            std::none_of(map.Records.begin(), map.Records.end(),
                         [&](const RecordEntry& r) { return r.Offset == finding.Offset; })) {
            out << "<g class=\"damage\"><title>damage at " << Hex(finding.Offset) << ": " << Escape(finding.Reason)
                << "</title>";
            Boxes(out, g, finding.Offset, std::min<uint64_t>(16, map.Size - finding.Offset), "damaged");
            out << "</g>\n";
        }
    }
    if (!map.Guids.empty()) {
        out << "<g class=\"guid-table\"><title>GUID table, " << map.Guids.size() << " entries</title>";
        Boxes(out, g, guidStart, map.Size - guidStart, "guid-table");
        out << "</g>\n";
    }
    out << "</g>\n";
}

// The lines of text under the picture: per store what it holds and what
// check found.
std::vector<std::string> Summary(const SvgColumn& column)
{
    const Verdicts verdicts = FindingsByOffset(column.Findings);
    std::map<std::string, size_t> counts;
    for (const RecordEntry& record : column.Map.Records) {
        ++counts[Kind(record, verdicts)];
    }
    if (!column.Beyond.empty()) {
        counts["lost"] += column.Beyond.size();
    }
    std::string line = column.Title + ": " + std::to_string(column.Map.Records.size() + column.Beyond.size()) +
                       " records (";
    bool first = true;
    for (const Fill& fill : kFills) {
        if (auto found = counts.find(fill.Kind); found != counts.end()) {
            line += (first ? "" : ", ") + std::to_string(found->second) + " " + fill.Meaning;
            first = false;
        }
    }
    line += std::string(first ? "none" : "") + "), " + std::to_string(column.Map.FreeBytes) + " bytes free";
    std::vector<std::string> lines{line};
    size_t damage = 0;
    size_t lost = 0;
    for (const Finding& finding : column.Findings) {
        damage += finding.Kind == FindingKind::Damage ? 1 : 0;
        lost += finding.Kind == FindingKind::Lost ? 1 : 0;
    }
    if (damage == 0 && lost == 0) {
        lines.back() += "; check: clean";
        return lines;
    }
    lines.back() += "; check: " + std::to_string(damage) + " damaged, " + std::to_string(lost) + " lost";
    size_t shown = 0;
    for (const Finding& finding : column.Findings) {
        if (finding.Kind != FindingKind::Damage || shown++ == kFindingsShown) {
            continue;
        }
        lines.push_back("    damage at " + Hex(finding.Offset) + (finding.Field.empty() ? "" : " " + finding.Field) +
                        (finding.Variable.empty() ? "" : " (" + finding.Variable + ")") + ": " + finding.Reason);
    }
    if (damage > kFindingsShown) {
        lines.push_back("    ... and " + std::to_string(damage - kFindingsShown) + " more");
    }
    return lines;
}

} // namespace

void WriteSvgMap(std::ostream& out, const std::vector<SvgColumn>& columns)
{
    uint64_t rows = 1;
    std::vector<std::string> summary;
    for (const SvgColumn& column : columns) {
        rows = std::max<uint64_t>(rows, (column.Map.Size + kSector - 1) / kSector);
        for (std::string& line : Summary(column)) {
            summary.push_back(std::move(line));
        }
    }
    // The legend's entries, each a swatch and its words, and a note after them.
    double legendEnd = 20;
    for (const Fill& fill : kFills) {
        legendEnd += LegendWidth(fill);
    }
    const double width = std::max(20 + double(columns.size()) * (ColumnWidth() + kColumnGap), legendEnd + 440);
    const double picture = kTop + double(rows) * kRowHeight;
    const double height = picture + 24 + double(summary.size()) * kSummaryLine + 12;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\">\n"
        << "<defs><pattern id=\"damaged\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
        << "<rect width=\"6\" height=\"6\" fill=\"#8e44ad\"/><path d=\"M0,6 L6,0\" stroke=\"#000000\" "
        << "stroke-width=\"2\"/></pattern></defs>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    double lx = 20;
    for (const Fill& fill : kFills) {
        out << "<g class=\"legend\" data-state=\"" << fill.Kind << "\"><rect x=\"" << lx
            << "\" y=\"12\" width=\"12\" height=\"12\" fill=\"" << fill.Paint
            << "\" stroke=\"#222\" stroke-width=\"0.5\"/><text x=\"" << lx + 16 << "\" y=\"22\" font-size=\"12\">"
            << fill.Meaning << "</text></g>";
        lx += LegendWidth(fill);
    }
    out << "<text x=\"" << lx << "\" y=\"22\" font-size=\"12\">one row per 4 KiB sector, its offset on the left; "
        << "bar: erase count</text>\n";
    double x = 20;
    for (const SvgColumn& column : columns) {
        Column(out, column, x);
        x += ColumnWidth() + kColumnGap;
    }
    double y = picture + 24;
    out << "<g class=\"summary\">";
    for (const std::string& line : summary) {
        out << "<text x=\"20\" y=\"" << y << "\" font-size=\"12\" xml:space=\"preserve\">" << Escape(line)
            << "</text>";
        y += kSummaryLine;
    }
    out << "</g>\n</svg>\n";
}

} // namespace varsim
