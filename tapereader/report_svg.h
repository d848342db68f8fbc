// The report's pictures: inline SVG elements drawn from the report's facts.
#ifndef ZX81_TAPEREADER_REPORT_SVG_H
#define ZX81_TAPEREADER_REPORT_SVG_H

#include <string>

#include "tapereader/report.h"

namespace tapereader {

// Width of every picture in SVG user units (the page scales them).
constexpr int svg_width = 960;

// returns the strip: the envelope of the whole recording, every program's
// span, and every problem as a numbered marker linked to its section.
std::string svg_strip(const ReportFacts& facts);

// returns the histogram of the measured bit lengths with the '0' and '1' windows.
std::string svg_histogram(const ReportFacts& facts);

// returns the close-up of problem number (1-based): the samples as read,
// conditioned where conditioning was on, the war file's decision, and the
// bits decoded there.
std::string svg_close_up(const ReportFacts& facts, size_t number);

}  // namespace tapereader

#endif
