// Answers of the variable-star index written as its result page lays them
// out: a header row marked "indexrule", then one table row per star whose
// cells are marked "indexdata".
#pragma once

#include <string>
#include <vector>

namespace vsxfix {

struct Row {
  std::string name, coordinates, type, period, magnitude;
};

inline std::string Cell(const std::string& text) {
  return "<td class=\"indexdata\" nowrap>" + text + "</td>";
}

inline std::string Answer(const std::vector<Row>& rows, bool header = true) {
  std::string s = "<html><body><table>\r\n";
  if (header) s += "<tr class=\"indexrule\"><td>#</td><td>Name</td></tr>\r\n";
  int n = 1;
  for (const Row& r : rows) {
    const std::string id = std::to_string(n++);
    s += "<tr valign=\"top\">" + Cell(id) + Cell("<a href=\"x?id=" + id + "\">" + r.name + "</a>") +
         Cell("&nbsp;") + Cell(r.coordinates) + Cell("Vir") + Cell(r.type) + Cell(r.period) + Cell(r.magnitude) +
         "</tr>\r\n";
  }
  return s + "</table></body></html>\r\n";
}

}  // namespace vsxfix
