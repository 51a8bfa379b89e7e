"""A Program and a Fonts object shared by many threads give the bytes of
serial renders."""
import os
import threading

import zelvo_plenix as zp

FONT = os.path.join(os.path.dirname(__file__), "..", "..", "core", "fonts", "PTSerif-Regular.ttf")

TEMPLATE = """
<t:running-header><p>Statement {{ data.id }}, page <t:page/> of <t:pages/></p></t:running-header>
<h1>{{ name }}</h1>
<p class="own">Caller font {{ id }}<t:footnote>Note for {{ name }}</t:footnote></p>
<table>
  <thead><tr><th>Line</th><th>Amount</th></tr></thead>
  {% for row in rows %}<tr><td>{{ row.label }}</td><td>{{ row.amount|currency("EUR") }}</td></tr>{% endfor %}
</table>
<div style="display:flex"><span>{{ rows|length }} lines</span><span>{{ id * 7 }}</span></div>
"""
CSS = ".own { font-family: font0 } h1 { font-family: serif } td { padding: 2px }"


def data(i):
    return {
        "id": i,
        "name": f"Customer {i} \u00e9\u00df\u0416",
        "rows": [{"label": f"Item {i}-{k} " + "word " * (k % 9), "amount": i * 100 + k / 4} for k in range(10 + 9 * i)],
    }


def test_shared_program_and_fonts_give_serial_bytes():
    font = open(FONT, "rb").read()
    program = zp.compile(TEMPLATE)
    datasets = [data(i) for i in range(24)]
    serial = [program.render(d, css=CSS, fonts=zp.Fonts.load([font])) for d in datasets]

    # A fresh font set, so its shaping caches fill while the threads race.
    shared_fonts = zp.Fonts.load([font])
    results = {}
    failures = []
    start = threading.Barrier(8)

    def worker(t):
        try:
            start.wait()
            for round_ in range(2):
                for i in range(t, len(datasets), 8) if round_ == 0 else reversed(range(t, len(datasets), 8)):
                    results[(round_, i)] = program.render(datasets[i], css=CSS, fonts=shared_fonts)
        except BaseException as e:  # reported below, on the main thread
            failures.append(e)

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not failures
    assert len(results) == 2 * len(datasets)
    for (round_, i), pdf in results.items():
        assert pdf == serial[i], f"render {i} in round {round_} differs from the serial one"
