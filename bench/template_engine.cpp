// Template engine: renders a 500-row invoice table with 20 fields per row
// and prints the time per render. bench/template_engine_reference.py renders
// the same template (read from this file) with the same data in the
// reference implementation, for the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "template/engine/engine.hpp"

namespace {

using namespace zelvo::template_::engine;
using Json = nlohmann::ordered_json;

// The benchmarked template: a header cell per entry of headers, then one row per entry of rows
// with 20 cells using filters such as title, truncate, format, round, default and lower, odd and
// even classes from loop.cycle, and a total summed over the gross attribute.
const char* kTemplate = R"TEMPLATE(<table class="items">
  <thead><tr>{% for h in headers %}<th>{{ h }}</th>{% endfor %}</tr></thead>
  <tbody>
  {% for row in rows %}
    <tr class="{{ loop.cycle('odd', 'even') }}{% if row.flag %} flagged{% endif %}">
      <td>{{ loop.index }}</td>
      <td>{{ row.sku }}</td>
      <td>{{ row.name|title }}</td>
      <td>{{ row.description|truncate(40) }}</td>
      <td>{{ row.qty }}</td>
      <td>{{ row.unit|upper }}</td>
      <td>{{ "%.2f"|format(row.unit_price) }}</td>
      <td>{{ row.discount|round(2) }}</td>
      <td>{{ (row.tax_rate * 100)|round|int }}%</td>
      <td>{{ "%.2f"|format(row.net) }}</td>
      <td>{{ "%.2f"|format(row.tax) }}</td>
      <td>{{ "%.2f"|format(row.gross) }}</td>
      <td>{{ row.currency }}</td>
      <td>{{ row.category|default('-') }}</td>
      <td>{{ row.warehouse }}</td>
      <td>{{ row.lot }}</td>
      <td>{{ row.expiry }}</td>
      <td>{{ row.weight }} kg</td>
      <td>{{ row.origin|lower }}</td>
      <td>{{ row.note }}</td>
    </tr>
  {% endfor %}
  </tbody>
</table>
<p>Total: {{ "%.2f"|format(rows|sum(attribute='gross')) }}</p>
)TEMPLATE";

// The same rows as the reference script builds.
Json invoice_data(int rows) {
  // Units, categories and origins are picked by i modulo their counts.
  static const char* units[] = {"pcs", "kg", "box", "m"};
  static const char* categories[] = {"tools", "parts", "paint", "garden", "office"};
  static const char* origins[] = {"DE", "PL", "CN", "US", "IT"};
  Json data = Json::object();
  Json headers = Json::array();
  for (const char* h : {"#", "SKU", "Name", "Description", "Qty", "Unit", "Price", "Disc", "Tax", "Net", "VAT",
                        "Gross", "Cur", "Category", "WH", "Lot", "Expiry", "Weight", "Origin", "Note"})
    headers.push_back(h);
  data["headers"] = headers;
  Json list = Json::array();
  for (int i = 0; i < rows; ++i) {
    Json r = Json::object();
    // Row 1 works out as qty 8, price 1.25 + 37 / 10 = 4.95, discount 0.025 and tax rate 0.19, so
    // net = 8 × 4.95 × 0.975 = 38.61, tax 7.3359 and gross 45.9459.
    int qty = 1 + (i * 7) % 23;
    double price = 1.25 + (i * 37 % 1000) / 10.0;
    double discount = (i % 5) * 0.025;
    double tax_rate = (i % 3 == 0) ? 0.07 : 0.19;
    double net = qty * price * (1 - discount);
    double tax = net * tax_rate;
    r["sku"] = "SKU-" + std::to_string(100000 + i);
    r["name"] = "widget number " + std::to_string(i) + " deluxe";
    r["description"] = "A very useful item for everyday work, batch " + std::to_string(i % 17) + " of the spring series";
    r["qty"] = qty;
    r["unit"] = units[i % 4];
    r["unit_price"] = price;
    r["discount"] = discount;
    r["tax_rate"] = tax_rate;
    r["net"] = net;
    r["tax"] = tax;
    r["gross"] = net + tax;
    r["currency"] = "EUR";
    // Rows with i % 4 == 0 get no category, so the template's default('-') applies to them.
    if (i % 4 != 0) r["category"] = categories[i % 5];
    r["warehouse"] = "WH" + std::to_string(i % 9);
    r["lot"] = i * 13 % 997;
    r["expiry"] = "2027-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
    r["weight"] = (i % 50) * 0.5 + 0.25;
    r["origin"] = origins[i % 5];
    // Every tenth row carries a note with markup characters; the others get an empty string.
    r["note"] = i % 10 == 0 ? "fragile <handle with care> & keep dry" : "";
    r["flag"] = i % 11 == 0;
    list.push_back(r);
  }
  data["rows"] = list;
  return data;
}

// Takes its vector by value and sorts that copy; for an even count it returns the upper of the two
// middle values, index 100 of 200.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The options are set before the Environment is made from them, and the template is then
  // registered under the name that render looks up.
  Options options;
  options.trim_blocks = true;
  options.lstrip_blocks = true;
  Environment env(options);
  // add_template yields a fault only on failure; it is printed and the program ends with status 1.
  if (auto fault = env.add_template("invoice.html", kTemplate)) {
    std::fprintf(stderr, "%s\n", fault->message().c_str());
    return 1;
  }
  Json json = invoice_data(500);
  // Converted once here, so the first timed loop measures rendering alone.
  Value root = Value::from_json(json).value();

  using Clock = std::chrono::steady_clock;
  size_t bytes = 0;
  // Ten untimed renders come before the measurements; the last one's output size is the byte count
  // printed.
  for (int i = 0; i < 10; ++i) bytes = env.render("invoice.html", root).value().size();
  std::vector<double> render_ms, with_data_ms;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    auto out = env.render("invoice.html", root);
    auto t1 = Clock::now();
    if (!out.ok()) {
      std::fprintf(stderr, "%s\n", out.fault().message().c_str());
      return 1;
    }
    render_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // Each iteration converts the JSON afresh inside the timed span, so the second figure adds
  // conversion to rendering.
  for (int i = 0; i < 100; ++i) {
    auto t0 = Clock::now();
    Value fresh = Value::from_json(json).value();
    auto out = env.render("invoice.html", fresh);
    auto t1 = Clock::now();
    with_data_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("template_engine: invoice table, 500 rows x 20 fields, %zu bytes of HTML\n", bytes);
  std::printf("  render:                      %.3f ms (median of 200)\n", median(render_ms));
  std::printf("  data conversion + render:    %.3f ms (median of 100)\n", median(with_data_ms));
  std::printf("  reference: python3 bench/template_engine_reference.py\n");
  return 0;
}
