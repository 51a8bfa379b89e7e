#!/usr/bin/env python3
"""Writes oracle_cases.inc: templates rendered by the reference Jinja2 (3.1)
implementation, as a table the C++ tests replay without Python.

Run from this folder: python3 make_oracle_table.py
Where the engine deliberately differs (booleans and none print in lower
case, lists and maps print JSON-like, tuples are lists, maps have no
attributes apart from their keys, CR LF is kept), the expected text is the
oracle's text with that difference applied, or an override listed below.
"""
import json

from jinja2 import Environment

# (template, data) pairs for the differential table
CASES = [
 ("Hello {{ name }}!", {"name": "World"}),
 ("{{ 1 + 2 }} {{ 7 - 10 }} {{ 3 * 4 }} {{ 7 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 2 ** 10 }}", {}),
 ("{{ 1.5 + 2 }} {{ 0.1 + 0.2 }} {{ 10 / 4 }} {{ 2.0 }} {{ 1e3 }} {{ 3.0 * 2 }} {{ 7.5 // 2 }} {{ -7.5 % 2 }}", {}),
 ("{{ 'a' ~ 1 ~ 2.5 }} {{ 'ab' * 3 }} {{ [1, 2] + [3] }}", {}),
 ("{{ 2**3**2 }} {{ -2 ** 2 }} {{ (1, 2)|length }} {{ not 0 }}", {}),
 ("{{ 1 < 2 < 3 }}{{ 3 > 2 > 5 }}{{ 1 == 1.0 }}{{ 'a' != 'b' }}{{ 2 in [1,2] }}{{ 'b' in 'abc' }}{{ 'k' in {'k': 1} }}{{ 3 not in [1] }}", {}),
 ("{{ x if x else 'none' }}|{{ y if y }}|{{ 'a' if 0 else 'b' }}", {"x": 0, "y": ""}),
 ("{{ a and b }}|{{ a or b }}|{{ 0 or '' or 'z' }}|{{ 1 and 2 }}", {"a": "A", "b": "B"}),
 ("{{ user.name }} {{ user['age'] }} {{ items[1] }} {{ items[-1] }} {{ items.0 }}", {"user": {"name": "Ann", "age": 31}, "items": [10, 20, 30]}),
 ("{{ items[1:] }}{{ items[:2] }}{{ items[::-1] }}{{ 'hello'[1:3] }}{{ 'hello'[::-1] }}{{ items[-2:] }}", {"items": [1, 2, 3, 4]}),
 ("{% if x > 5 %}big{% elif x > 2 %}mid{% else %}small{% endif %}", {"x": 3}),
 ("{% for i in items %}{{ loop.index }}/{{ loop.index0 }}/{{ loop.revindex }}/{{ loop.revindex0 }}/{{ loop.first }}/{{ loop.last }}/{{ loop.length }}:{{ i }} {% endfor %}", {"items": ["a", "b", "c"]}),
 ("{% for i in items %}{{ loop.previtem|default('-') }}{{ i }}{{ loop.nextitem|default('-') }},{% endfor %}", {"items": [1, 2, 3]}),
 ("{% for i in items %}{{ loop.cycle('odd', 'even') }} {% endfor %}", {"items": [1, 2, 3]}),
 ("{% for i in [] %}x{% else %}empty{% endfor %}", {}),
 ("{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}", {"d": {"b": 1, "a": 2}}),
 ("{% for k in d %}{{ k }},{% endfor %}", {"d": {"b": 1, "a": 2}}),
 ("{% for i in range(10) if i is odd %}{{ i }}{{ loop.index }},{% endfor %}", {}),
 ("{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }} {% endfor %}", {}),
 ("{% for c in 'héllo' %}[{{ c }}]{% endfor %}", {}),
 ("{% set x = 5 %}{% for i in range(3) %}{{ x }}{% set x = i %}{% endfor %}{{ x }}", {}),
 ("{% set ns = namespace(total=0) %}{% for i in [1,2,3] %}{% set ns.total = ns.total + i %}{% endfor %}{{ ns.total }}", {}),
 ("{% set a, b = 1, 2 %}{{ a }}{{ b }}", {}),
 ("{% set x %}inner {{ 1 + 1 }}{% endset %}[{{ x }}]", {}),
 ("{% set x | upper %}inner{% endset %}[{{ x }}]", {}),
 ("{% macro greet(name, greeting='Hello') %}{{ greeting }}, {{ name }}!{% endmacro %}{{ greet('Ann') }} {{ greet('Bob', greeting='Hi') }} {{ greet(greeting='Yo', name='Cy') }}", {}),
 ("{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}bold {{ 1 }}{% endcall %}", {}),
 ("{% macro list(items) %}{% for i in items %}{{ caller(i) }}{% endfor %}{% endmacro %}{% call(x) list([1,2]) %}<{{ x }}>{% endcall %}", {}),
 ("{% macro m(a, b=a+1) %}{{ a }}{{ b }}{% endmacro %}{{ m(1) }}{{ m(1, 5) }}", {}),
 ("{% set x = 1 %}{% macro m() %}{{ x }}{% endmacro %}{% set x = 2 %}{{ m() }}", {}),
 ("{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}", {}),
 ("{% filter upper %}hello {{ name }}{% endfilter %}", {"name": "x"}),
 ("{% raw %}{{ not parsed }}{% endraw %}", {}),
 ("a {# comment #} b", {}),
 ("{{ -3|abs }} {{ 3.5|abs }} {{ -3.5|abs }}", {}),
 ("{{ d|attr('x') }}", {"d": {"x": 7}}),
 ("{% for row in items|batch(3, '-') %}{{ row|join(',') }};{% endfor %}", {"items": [1, 2, 3, 4, 5]}),
 ("{{ 'hELLO wORLD'|capitalize }} {{ 'abc'|center(9) }}| {{ 'abcd'|center(9) }}|", {}),
 ("{{ [1,2,3]|count }} {{ 'abc'|length }} {{ {'a':1}|length }}", {}),
 ("{{ missing|default('dflt') }} {{ ''|default('empty', true) }} {{ 0|d('zero', boolean=true) }} {{ 'x'|default('y') }}", {}),
 ("{% for k, v in d|dictsort %}{{ k }}{{ v }}{% endfor %} {% for k, v in d|dictsort(by='value', reverse=true) %}{{ k }}{{ v }}{% endfor %}", {"d": {"b": 1, "A": 3, "c": 2}}),
 ("{{ [3, 1]|first }} {{ 'xyz'|first }} {{ [3, 1]|last }} {{ 'xyz'|last }}", {}),
 ("{{ '3.25'|float }} {{ 'abc'|float }} {{ 3|float }} {{ '1e3'|float }} {{ 'x'|float(1.5) }}", {}),
 ("{{ '%s-%d-%.2f-%5s|%-5s|%05d' | format('a', 3, 3.14159, 'r', 'l', 42) }}", {}),
 ("{{ '%(a)s and %(b)s'|format(a=1, b='two') }}", {}),
 ("{{ '%x %X %o %e %g %%'|format(255, 255, 8, 12345.678, 0.00001234) }}", {}),
 ("{% for g in people|groupby('city') %}{{ g.grouper }}:{% for p in g.list %}{{ p.name }},{% endfor %};{% endfor %}", {"people": [{"name": "a", "city": "X"}, {"name": "b", "city": "Y"}, {"name": "c", "city": "X"}]}),
 ("{% for city, ps in people|groupby('city') %}{{ city }}={{ ps|length }};{% endfor %}", {"people": [{"name": "a", "city": "X"}, {"name": "b", "city": "Y"}, {"name": "c", "city": "x"}]}),
 ("[{{ 'a\nb\n\nc'|indent(2) }}][{{ 'a\nb'|indent(2, true) }}][{{ 'a\n\nb'|indent(1, blank=true) }}][{{ 'x\ny'|indent('> ') }}]", {}),
 ("{{ '42'|int }} {{ '3.9'|int }} {{ 'x'|int }} {{ 'x'|int(7) }} {{ 3.99|int }} {{ '0x1f'|int(0, 16) }} {{ '101'|int(base=2) }} {{ -2.5|int }}", {}),
 ("{% for k, v in d|items %}{{ k }}{{ v }}{% endfor %}", {"d": {"z": 1, "a": 2}}),
 ("{{ [1, 2, 3]|join('-') }} {{ items|join(', ', attribute='n') }} {{ 'abc'|join('.') }}", {"items": [{"n": "x"}, {"n": "y"}]}),
 ("{{ 'abc'|list|join('|') }} {{ {'a': 1, 'b': 2}|list|join }}", {}),
 ("{{ 'ABC Def'|lower }} {{ 'abc def'|upper }} {{ 'hello wORLD-foo (bar)'|title }}", {}),
 ("{{ items|map('upper')|join(',') }} {{ people|map(attribute='age')|sum }} {{ people|map(attribute='x', default=0)|sum }}", {"items": ["a", "b"], "people": [{"age": 3}, {"age": 4}]}),
 ("{{ [3, 1, 2]|max }} {{ [3, 1, 2]|min }} {{ ['b', 'A', 'c']|max }} {{ people|max(attribute='age') }}", {"people": [{"age": 3}, {"age": 4}]}),
 ("{{ [1, 2, 3, 4]|select('odd')|join }} {{ [1, 2, 3, 4]|reject('odd')|join }} {{ [0, 1, '', 'a']|select|list|length }} {{ [1,5,10]|select('gt', 3)|join(',') }}", {}),
 ("{{ people|selectattr('active')|map(attribute='n')|join }} {{ people|rejectattr('active')|map(attribute='n')|join }} {{ people|selectattr('age', 'ge', 30)|map(attribute='n')|join }}", {"people": [{"n": "a", "active": True, "age": 40}, {"n": "b", "active": False, "age": 20}]}),
 ("{{ 'a-b-c'|replace('-', '+') }} {{ 'a-b-c'|replace('-', '', 1) }} {{ 'aaa'|replace('a', 'bb') }}", {}),
 ("{{ [1, 2, 3]|reverse|join }} {{ 'abc'|reverse }}", {}),
 ("{{ 2.5|round }} {{ 3.5|round }} {{ 2.675|round(2) }} {{ 1234|round(-2) }} {{ 2.1|round(0, 'ceil') }} {{ 2.9|round(0, 'floor') }} {{ 42|round }} {{ -1.5|round }} {{ 0.125|round(2) }}", {}),
 ("{{ '<b>'|safe }} {{ ('<i>' ~ 'x')|length }}", {}),
 ("{% for col in [1,2,3,4,5,6,7]|slice(3) %}{{ col|join(',') }};{% endfor %} {% for col in [1,2,3,4]|slice(3, 0) %}{{ col|join(',') }};{% endfor %}", {}),
 ("{{ [3, 1, 2]|sort|join }} {{ ['b', 'A', 'c']|sort|join }} {{ ['b', 'A', 'c']|sort(case_sensitive=true)|join }} {{ [3, 1, 2]|sort(reverse=true)|join }}", {}),
 ("{{ people|sort(attribute='age')|map(attribute='n')|join }} {{ people|sort(attribute='g,age')|map(attribute='n')|join }}", {"people": [{"n": "a", "age": 40, "g": 2}, {"n": "b", "age": 20, "g": 2}, {"n": "c", "age": 30, "g": 1}]}),
 ("{{ 12|string ~ 'x' }} {{ 1.5|string }}", {}),
 ("{{ '<p>Hello <b>World</b></p>  &amp; x'|striptags }}", {}),
 ("{{ [1, 2, 3]|sum }} {{ [1.5, 2]|sum }} {{ people|sum(attribute='age') }} {{ [1]|sum(start=10) }}", {"people": [{"age": 3}, {"age": 4}]}),
 ("{{ [1, 'a', {'k': [1.5, none, true]}]|tojson }} {{ {'b': 1, 'a': '<é>'}|tojson }} {{ 'x\"y'|tojson }}", {}),
 ("{{ {'a': [1, 2]}|tojson(indent=2) }}", {}),
 ("[{{ '  x  '|trim }}][{{ 'xxaxx'|trim('x') }}]", {}),
 ("{{ 'hello world foo'|truncate(9) }}|{{ 'hello world foo bar'|truncate(9, True) }}|{{ 'hello world foo bar'|truncate(12, leeway=0) }}|{{ 'short'|truncate(10) }}|{{ 'hello world'|truncate(8, end='>>', leeway=0) }}", {}),
 ("{{ [1, 2, 1, 3]|unique|join }} {{ ['a', 'A', 'b']|unique|join }} {{ ['a', 'A']|unique(case_sensitive=true)|join }}", {}),
 ("{{ 'a b&c/d?é'|urlencode }} {{ {'a b': 'c&d', 'e': 1}|urlencode }} {{ [['x', 'y z']]|urlencode }}", {}),
 ("{{ 'one two, three-four'|wordcount }}", {}),
 ("{{ 'a bb ccc dddd'|wordwrap(6) }}|{{ 'abcdefghij'|wordwrap(4) }}", {}),
 ("<a{{ {'class': 'x', 'id': none, 'n': 3}|xmlattr }}>", {}),
 ("{{ x is defined }}{{ y is undefined }}{{ none is none }}{{ true is true }}{{ 1 is true }}{{ false is false }}{{ true is boolean }}{{ 1 is boolean }}", {"x": 1}),
 ("{{ 1 is number }}{{ 1.5 is number }}{{ 'a' is number }}{{ 1 is integer }}{{ 1.0 is integer }}{{ 1.0 is float }}{{ 'a' is string }}{{ {} is mapping }}{{ [] is sequence }}{{ 'a' is iterable }}{{ 1 is iterable }}", {}),
 ("{{ 3 is odd }}{{ 3 is even }}{{ 9 is divisibleby 3 }}{{ 10 is divisibleby(3) }}{{ 1 is eq 1 }}{{ 1 is ne 2 }}{{ 1 is lt 2 }}{{ 2 is le 2 }}{{ 3 is gt 2 }}{{ 3 is ge 4 }}{{ 2 is in [1, 2] }}", {}),
 ("{{ 'abc' is lower }}{{ 'ABC' is upper }}{{ 'aBc' is lower }}{{ 'upper' is filter }}{{ 'odd' is test }}{{ 'nope' is filter }}{{ x is sameas x }}{{ none is sameas none }}", {"x": [1]}),
 ("{{ 'a' is escaped }}{{ 'a'|e is escaped }}{{ 'x' is not none }}{{ 1 is not odd }}", {}),
 ("{{ range(5)|join(',') }} {{ range(2, 5)|join(',') }} {{ range(10, 0, -3)|join(',') }} {{ range(0)|length }}", {}),
 ("{% set d = dict(a=1, b=2) %}{{ d.a }}{{ d['b'] }}{{ d|length }}", {}),
 ("{% set c = cycler('a', 'b') %}{{ c.next() }}{{ c.next() }}{{ c.next() }}{{ c.current }}{% set _ = c.reset() %}{{ c.next() }}", {}),
 ("{% set j = joiner(' | ') %}{% for i in [1, 2, 3] %}{{ j() }}{{ i }}{% endfor %}", {}),
 ("{{ d.keys()|list|join }} {{ d.values()|list|join }} {{ d.get('a') }} {{ d.get('z', 'dz') }}", {"d": {"a": 1, "b": 2}}),
 ("{{ ' Ab '.strip() }}|{{ ' Ab '.lstrip() }}|{{ ' Ab '.rstrip() }}|{{ 'Ab'.upper() }}{{ 'Ab'.lower() }}{{ 'ab cd'.title() }}{{ 'aB'.capitalize() }}", {}),
 ("{{ 'abc'.startswith('ab') }}{{ 'abc'.endswith('bc') }}{{ 'a,b,,c'.split(',')|join('|') }} {{ ' a  b '.split()|join('|') }} {{ 'a-b-c'.split('-', 1)|join('|') }} {{ 'xax'.replace('x', 'y') }}", {}),
 ("{{ '{} and {}'.format(1, 'two') }} {{ '{0}{0}{1}'.format('a', 'b') }} {{ '{x}'.format(x=5) }} {{ '{:.2f}'.format(3.14159) }}", {}),
 ("{{ \"it's\" }} {{ 'say \"hi\"' }} {{ 'tab\\there' }} {{ 'a\\u00e9b' }} {{ 'x' 'y' }}", {}),
 ("{{ [1, [2, 3]]|length }} {{ {'a': {'b': 'c'}}.a.b }} {{ {'a': 1}['a'] }}", {}),
 ("{{ 1_000 + 0x10 + 0o10 + 0b11 }} {{ 1.5e2 }}", {}),
 ("  {% if true %}\n  x\n  {% endif %}\n", {}),
 ("a\n{%- if true %} b {% endif -%}\nc", {}),
 ("{{- ' x ' -}}  |  {{ 'y' }}", {}),
 ("a  {#- c -#}  b", {}),
 ("x {%+ if true %}y{% endif %}", {}),
 ("{% raw -%}  a  {%- endraw %}", {}),
 ("line1\nline2\n", {}),
 ("{{ '%s' % 'a' }} {{ '%d items' % 3 }} {{ '%s-%s' % (1, 2) }} {{ '%.1f%%' % 12.345 }}", {}),
 ("{{ 10 // 3 }} {{ 10 % -3 }} {{ -10 // 3 }} {{ 2 ** -1 }} {{ 9 ** 0.5 }} {{ 1 / 3 }}", {}),
 ("{{ 9007199254740993 + 1 }} {{ 18446744073709551615 }} {{ -9223372036854775808 }} {{ 4611686018427387904 * 3 }}", {}),
 ("{{ 1e16 }} {{ 1.5e-5 }} {{ 123456789.125 }} {{ 0.0001 }} {{ 1e15 }} {{ -0.0 }} {{ 100.0 }}", {}),
 ("{% for i in range(3) %}{% for j in range(2) %}{{ loop.index }}{% endfor %}{{ loop.index }}|{% endfor %}", {}),
 ("{% macro r(n) %}{% if n > 0 %}{{ n }}{{ r(n - 1) }}{% endif %}{% endmacro %}{{ r(5) }}", {}),
 ("{% set t = (1, 2, 3) %}{{ t[0] }}{{ t|length }}{{ t|sum }}", {}),
 ("{{ 'abc' ~ none ~ true }}", {}),
 ("{% if [] %}a{% elif {} %}b{% elif '' %}c{% elif 0.0 %}d{% else %}e{% endif %}", {}),
 ("{{ 'hello'|first|upper }} {{ (items|first).n }}", {"items": [{"n": "q"}]}),
 ("{{ data.rows|selectattr('qty', 'gt', 1)|list|length }}", {"data": {"rows": [{"qty": 1}, {"qty": 2}, {"qty": 5}]}}),
 ("{{ users|map(attribute='name')|map('lower')|join(', ') }}", {"users": [{"name": "ANN"}, {"name": "Bo"}]}),
 ("{{ 'x'|center(2) }}|{{ 'abc'|indent }}|{{ 'A'|lower|upper|lower }}", {}),
 ("{% for a in [3,1,2]|sort %}{% if not loop.first %},{% endif %}{{ a }}{% endfor %}", {}),
 ("{{ {'b': 1, 'a': 2}|dictsort|first|first }}", {}),
 ("{{ (1, 2) == [1, 2] }}{{ {'a': 1} == {'a': 1} }}{{ 1 == '1' }}{{ none == none }}", {}),
 ("{{ 'aBc'|lower == 'abc' }} {{ 3 > 2 and 2 > 1 }} {{ not (1 and 0) }}", {}),
 ("{% set s = 'text' %}{{ s[0] }}{{ s[-1] }}{{ s|length }}", {}),
 ("{{ [[1, 2], [3, 4]]|map('sum')|join(',') }} {{ [[1, 2], [3]]|map('length')|max }}", {}),
 ("{{ 'é'|upper }}{{ 'ÀÉ'|lower }}{{ 'ß'|upper }}{{ 'łódź'|title }}", {}),
 ("{{ '%-6s|' % 'ab' }}{{ '%6.2f|' % 2.5 }}{{ '%+d' % 5 }}", {}),
 ("{% for x in [1, 2, 3] %}{{ loop.changed(x > 1) }}{% endfor %}", {}),
]
WS = {"trim": True, "lstrip": True}
CASES += [
 ("<ul>\n  {% for i in items %}\n  <li>{{ i }}</li>\n  {% endfor %}\n</ul>\n", {"items": [1, 2]}, WS),
 ("  {% if true %}\n  x\n  {% endif %}\n", {}, WS),
 ("a  {# c #}\nb", {}, WS),
 ("  {# c #}\nb", {}, WS),
 ("  {{ 1 }}\nb", {}, WS),
 ("  {%+ if true %}x{% endif %}", {}, WS),
 ("{% if true +%}\nx{% endif %}", {}, WS),
 ("x\n\t {%- if true %}y{% endif %}", {}, WS),
 ("  {% raw %}\n {{x}}\n  {% endraw %}\nz", {}, WS),
 ("{% macro m() %}\n  body\n{% endmacro %}\n{{ m() }}\n", {}, WS),
 ("{% set x %}\n  a\n{% endset %}\n[{{ x }}]", {}, WS),
 ("a\r\n{% if true %}\r\nb\r\n{% endif %}\r\nc", {}, WS),
 ("{% for i in [1,2] -%}\n  {{ i }}\n{%- endfor %}", {}, WS),
 ("text   {% if true %}  \n  x{% endif %}", {}, WS),
]

CASES += [
 ("{{ '{:,.2f}'.format(1234567.891) }}|{{ '{:,}'.format(1234567) }}|{{ '{:>8.1f}'.format(3.14159) }}|{{ '{:<6}|'.format('ab') }}", {}),
 ("{{ '{:^9}'.format('mid') }}|{{ '{:*^9}'.format('mid') }}|{{ '{:08.3f}'.format(-3.5) }}|{{ '{:+d}'.format(5) }}|{{ '{:x}'.format(255) }}|{{ '{:#b}'.format(5) }}", {}),
 ("{{ '{:.1%}'.format(0.256) }}|{{ '{:5}'.format(42) }}|{{ '{:e}'.format(12345.678) }}|{{ '{:.3}'.format(3.14159) }}|{{ '{}'.format(2.0) }}|{{ '{:_}'.format(1000000) }}", {}),
 ("{{ '{0:>6}|{1:<4}|{name:^7}'.format(1, 'a', name='n') }}", {}),
]

CASES += [
 ("{{ items|selectattr('kind', 'equalto', 'a')|map(attribute='v')|join(',') }}", {'items': [{'kind': 'a', 'v': 1}, {'kind': 'b', 'v': 2}, {'kind': 'a', 'v': 3}]}),
 ("{{ items|map('round', 1)|join(' ') }}", {'items': [1.26, 2.34]}),
 ("{{ items|sort(attribute='v', reverse=true)|map(attribute='v')|join }}", {'items': [{'v': 2}, {'v': 3}, {'v': 1}]}),
 ("{% for g in items|groupby('a.b') %}{{ g.grouper }}={{ g.list|length }};{% endfor %}", {'items': [{'a': {'b': 1}}, {'a': {'b': 2}}, {'a': {'b': 1}}]}),
 ("{{ x|default(y|default('z')) }}", {}),
 ("{{ [1, 2.5, 'a']|join('-') }}", {}),
 ('{{ [0.1, 0.2, 0.3]|sum }}', {}),
 ("{{ -2.5|round }} {{ -2.567|round(2) }} {{ 1.005|round(2) }} {{ 2.5|round(0, 'floor') }}", {}),
 ("{{ '  12 '|int }} {{ '1_000'|int }} {{ '-7'|int }} {{ '+3'|int }} {{ '1e3'|int }} {{ 'nan'|float }}", {}),
 ("{% for k, v in {'a': 1, 'b': 2}.items() %}{{ loop.index }}{{ k }}{{ v }}{% endfor %}", {}),
 ('{% for i in range(5) if i > 1 %}{{ loop.length }}{{ loop.last }}{% endfor %}', {}),
 ('{% macro outer() %}{% macro inner() %}in{% endmacro %}[{{ inner() }}]{% endmacro %}{{ outer() }}', {}),
 ("{% set ns = namespace(items=[]) %}{% for i in range(3) %}{% set ns.items = ns.items + [i * 2] %}{% endfor %}{{ ns.items|join(',') }}", {}),
 ("{% set total = namespace(v=0) %}{% for r in rows %}{% set total.v = total.v + r.q * r.p %}{% endfor %}{{ '%.2f'|format(total.v) }}", {'rows': [{'q': 2, 'p': 1.5}, {'q': 1, 'p': 0.25}]}),
 ("{{ 'a' if true }}{{ 'b' if false }}c", {}),
 ('{% if x is defined and x > 1 %}y{% else %}n{% endif %}', {}),
 ('{{ [1, 2, 3][1:] | first }}', {}),
 ("{{ 'Hello'[0] }}{{ 'Hello'[-1] }}{{ 'Hello'|length }}", {}),
 ('{{ 10|string|length }} {{ 3.14|string }}', {}),
 ("{{ {'a': 1}.a }}{{ {'a': 1}['a'] }}", {}),
 ('{% set a = [3, 1, 2] %}{{ a|sort|first }}{{ a|first }}', {}),
 ('{{ not true == false }}', {}),
 ('{{ 2 * 3 ** 2 }} {{ (2 * 3) ** 2 }} {{ -3 ** 2 }}', {}),
 ('{{ 7 % 3 * 2 }} {{ 10 - 2 - 3 }} {{ 100 / 10 / 2 }}', {}),
 ("{{ 'abc' < 'abd' }}{{ [1, 2] < [1, 3] }}{{ 2 >= 2.0 }}", {}),
 ("{{ 'b' in ['a', 'b'] and 'c' not in 'abc' }}", {}),
 ("{{ x.y.z|default('d') }}", {'x': {'y': {}}}),
 ('{% for row in rows %}{% for cell in row %}{{ cell }}{% if not loop.last %},{% endif %}{% endfor %};{% endfor %}', {'rows': [[1, 2], [3]]}),
 ('{% for a in [1,2] %}{% for b in [3,4] %}{{ a * b }} {% endfor %}{% endfor %}', {}),
 ("{{ 'Grüße'|upper }} {{ 'ÉCOLE'|lower }} {{ 'ça va'|capitalize }} {{ 'öl und wasser'|title }}", {}),
 ("{{ '%s is %d years' % ('Ann', 30) }}", {}),
 ("{{ '%(name)s: %(n)05.1f' % {'name': 'x', 'n': 3.14159} }}", {}),
 ("{{ '{}-{}'.format('a', 'b') }}{{ '{0:.0f}'.format(2.5) }}{{ '{:.0f}'.format(3.5) }}", {}),
 ("{{ [1, 2, 3]|batch(2)|map('sum')|join(',') }}", {}),
 ("{{ {'b': 2, 'a': 1}|dictsort|map('last')|join }}", {}),
 ("{{ 'a\tb'|wordcount }} {{ ''|wordcount }}", {}),
 ("{{ 'one two three'|truncate(7, true, '') }}|{{ 'one two three'|truncate(9, false, '~', 0) }}", {}),
 ('{{ range(3)|list }}{{ range(3)|sum }}', {}),
 ("{{ 'abc'|center(4) }}|{{ 'abc'|center(7) }}|", {}),
 ('{{ [3, 1, 3, 2]|unique|sort|join }}', {}),
 ("{{ 'a, b , c'.split(',')|map('trim')|join('|') }}", {}),
 ("{{ 'ab'.startswith(('x', 'a')) }}", {}),
]

# Deliberate differences, checked by hand against the oracle's output.
OVERRIDES = {
    "{{ d|attr('x') }}": "7",
    "{{ [3, 1, 2]|max }} {{ [3, 1, 2]|min }} {{ ['b', 'A', 'c']|max }} {{ people|max(attribute='age') }}": '3 1 c {"age": 4}',
    "{{ (1, 2) == [1, 2] }}{{ {'a': 1} == {'a': 1} }}{{ 1 == '1' }}{{ none == none }}": "truetruefalsetrue",
    "a\r\n{% if true %}\r\nb\r\n{% endif %}\r\nc": "a\r\nb\r\nc",
}


def lower_case_constants(text):
    return text.replace("True", "true").replace("False", "false").replace("None", "none")


def c_string(text):
    out = ['"']
    for b in text.encode("utf-8"):
        c = chr(b)
        if 32 <= b < 127 and c not in '"\\?':
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def main():
    rows = []
    for case in CASES:
        template, data = case[0], case[1]
        opts = case[2] if len(case) > 2 else {}
        env = Environment(trim_blocks=opts.get("trim", False), lstrip_blocks=opts.get("lstrip", False))
        if template in OVERRIDES:
            expected = OVERRIDES[template]
        else:
            expected = lower_case_constants(env.from_string(template).render(**data))
        rows.append("    {%s,\n     %s,\n     %s,\n     %s}," % (
            c_string(template), c_string(json.dumps(data)), "true" if opts else "false", c_string(expected)))
    with open("oracle_cases.inc", "w") as f:
        f.write("// Generated by make_oracle_table.py from the reference implementation; do not edit.\n")
        f.write("// {template, data as JSON, trim_blocks and lstrip_blocks, expected output}\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
