"""End-to-end runs of medrelay-status: pages under --test, and live runs against a recording server."""
import os
import shutil
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, main, run, run_measured
from page_case import OPTIONS_HELP, assert_times_out

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from recorder import Recorder  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'medrelay-status')
PROG = 'medrelay-status'
URL = 'https://support.medrelay.de/de/'
OK = b"Everything is ok.|'cnt_incidents'=0;;;0;\n"
CANNOT = b'Cannot parse html at ' + URL.encode() + b'\n'
ALL_OK = 'medrelay-status-block-status is-ok'
CONTENT = 'medrelay-status-block-content'

# Loopback requests go direct, whatever proxy the machine has.
for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'no_proxy', 'NO_PROXY'):
    os.environ.pop(_name, None)

HELP = b"""This check retrieves the Medrelay status page from the health network's
support site and searches it for out-of-service messages. There is no
machine-readable version of the page yet, so the check has to rely on the HTML
that the site's content-management system (WordPress) generates.
Usage: medrelay-status [OPTIONS]

""" + OPTIONS_HELP + b"""  --url URL                   Medrelay Status Page URL. Default:
                              https://support.medrelay.de/de/

"""


def page(*blocks):
    return ('<!DOCTYPE html><html lang="de-DE"><head><meta charset="UTF-8"><title>Status</title></head><body>'
            '<nav><ul><li>Start</li><li>Kontakt</li></ul></nav><main>%s</main></body></html>' % ''.join(blocks))


def block(cls, inner=''):
    return '<div class="%s">%s</div>' % (cls, inner)


def incidents(*items, cls=CONTENT):
    return block(cls, '<h2>St&ouml;rungen</h2><ul>%s</ul>' % ''.join('<li>%s</li>' % i for i in items))


def warn(texts, url=URL, suffix=''):
    line = 'Incidents: %s. See %s for details.%s' % (', '.join(texts), url, suffix)
    return (line + "|'cnt_incidents'=1;;;0;\n").encode('utf-8', 'surrogateescape')


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-medrelay-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def write(self, body):
        path = os.path.join(self.tmp, 'page-%d.html' % len(os.listdir(self.tmp)))
        with open(path, 'wb') as f:
            f.write(body if isinstance(body, bytes) else body.encode('utf-8'))
        return path

    def canned(self, body, args=()):
        return run([PROG] + list(args) + ['--test', self.write(body) + ',,0'])


class Canned(Base):
    def test_help_and_version(self):
        self.assertEqual(run([PROG, '--help']), (HELP, b'', 3))
        self.assertEqual(run([PROG, '--version']), (b'medrelay-status: v2025030801 by Zarnivelt Checkvane Team\n',
                                                    b'', 3))
        out, err, rc = run([PROG, '--timeout', '1.5'])
        self.assertEqual((out, rc), (b'', 3))
        self.assertTrue(err.startswith(b'usage: medrelay-status [OPTIONS]\nmedrelay-status: error: '), err)

    def test_fixture_pages(self):
        incident_line = warn([
            'KIM-Postfach:Versand verz\u00f6gert',
            'TI-Messenger\n        nicht erreichbar',
            'eRezept & eAU: Wartung08.03.22:00\u00a0Uhr',
            'Portal',
            'Konnektor-Update 2.4 ! Rollout gestoppt',
            'VPN-ZugangsdienstRegion NordRegion S\u00fcd', 'Region Nord', 'Region S\u00fcd',
            'Archiv',
        ])
        cases = [
            ('all-ok.html', [], OK, 0),
            ('all-ok.html', ['--always-ok'], OK.replace(b'|', b' (always ok)|'), 0),
            ('incidents.html', [], incident_line, 1),
            ('incidents.html', ['--always-ok'], incident_line.replace(b'|', b' (always ok)|'), 0),
        ]
        for name, args, out, rc in cases:
            for triple in (',,0', ',,', ',whatever,2'):
                with self.subTest(page=name, args=args, triple=triple):
                    got = run([PROG] + args + ['--test', os.path.join(FIXTURES, name) + triple])
                    self.assertEqual(got, (out, b'', rc))

    def test_the_all_ok_block(self):
        cases = [
            (page(block(ALL_OK)), OK, 0),
            (page(block('medrelay-status-block-status   is-ok')), OK, 0),
            (page(block('  medrelay-status-block-status\n\t is-ok \r\n')), OK, 0),
            (page('<DIV CLASS="%s"></DIV>' % ALL_OK), OK, 0),
            (page('<section><div><div class="%s">x</div></div></section>' % ALL_OK), OK, 0),
            # both blocks: the incidents are not looked at
            (page(incidents('Mail'), block(ALL_OK)), OK, 0),
            # a single class name that is the whole text matches too
            (page('<div class="%s"></div>' % ALL_OK.replace(' ', '&#32;')), OK, 0),
            # not the all-ok block: names in another order, a third name, another case, another tag,
            # only one of the two names
            (page(block('is-ok medrelay-status-block-status')), CANNOT, 3),
            (page(block(ALL_OK + ' extra')), CANNOT, 3),
            (page(block('x ' + ALL_OK)), CANNOT, 3),
            (page(block('Medrelay-Status-Block-Status is-ok')), CANNOT, 3),
            (page('<span class="%s"></span>' % ALL_OK), CANNOT, 3),
            (page(block('medrelay-status-block-status')), CANNOT, 3),
            (page(block('is-ok')), CANNOT, 3),
            (page(block('medrelay-status-block-statusis-ok')), CANNOT, 3),
            (page(block('is-ok medrelay-status-block-status'), incidents('Mail')), warn(['Mail']), 1),
        ]
        for body, out, rc in cases:
            with self.subTest(page=body):
                self.assertEqual(self.canned(body), (out, b'', rc))

    def test_the_incident_block(self):
        cases = [
            (page(incidents('Mail service disrupted', 'Portal maintenance')),
             warn(['Mail service disrupted', 'Portal maintenance'])),
            (page(incidents()), warn([])),
            (page(block(CONTENT, '<p>Keine Listeneintr&auml;ge</p>')), warn([])),
            (page(incidents('Mail <b>down</b>')), warn(['Maildown'])),
            (page(incidents('  Mail\n  <em> service </em>  disrupted ')), warn(['Mailservicedisrupted'])),
            (page(incidents('VPN<ul><li>Nord</li><li>S&uuml;d<ol><li>Ost</li></ol></li></ul>', 'Mail')),
             warn(['VPNNordS\u00fcdOst', 'Nord', 'S\u00fcdOst', 'Ost', 'Mail'])),
            (page(incidents('a<script>var s = "<li>x</li>";</script><style>li{}</style><template>t</template>'
                            '<!-- c -->b<noscript>n</noscript>')), warn(['abn'])),
            (page(incidents('&amp; &lt;b&gt; &auml;&#8364;&#x41;&nbsp;x', '&nbsp;')), warn(['& <b> \u00e4\u20acA\u00a0x', ''])),
            (page(incidents('Konnektor | Update')), warn(['Konnektor ! Update'])),
            (page(incidents('')), warn([''])),
            # the first block in document order, whatever classes it has beside its own
            (page(block('a'), incidents('first', cls='wp-block ' + CONTENT + ' alignwide'), incidents('second')),
             warn(['first'])),
            (page('<section class="%s"><ul><li>not a div</li></ul></section>' % CONTENT, incidents('div')),
             warn(['div'])),
            (page('<div class="%s"><div class="%s"><ul><li>inner</li></ul></div><li>outer</li></div>'
                  % (CONTENT, CONTENT)), warn(['inner', 'outer'])),
            # lenient: unclosed items and stray end tags
            (page('<div class="%s"><ul><li>one<li>two</span><li>three</p></ul></div>' % CONTENT),
             warn(['one', 'two', 'three'])),
        ]
        for body, out in cases:
            with self.subTest(page=body):
                self.assertEqual(self.canned(body), (out, b'', 1))
        self.assertEqual(self.canned(page(incidents('Mail')), ['--always-ok']),
                         (warn(['Mail'], suffix=' (always ok)'), b'', 0))

    def test_pages_without_either_block(self):
        bodies = [
            # text without any element is an empty page, not a parser failure
            '', ' \n\t', '<!-- nothing -->', '<!DOCTYPE html>',
            page(),
            '<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>',
            'Service Unavailable',
            '{"status": "ok"}',
            page('<ul class="%s"><li>a list, not a div</li></ul>' % CONTENT),
            page(block('medrelay-status-block-contents')),
        ]
        for body in bodies:
            for args in ([], ['--always-ok']):
                with self.subTest(page=body, args=args):
                    self.assertEqual(self.canned(body, args), (CANNOT, b'', 3))

    def test_the_declared_encoding_is_not_applied_again(self):
        for head in ('<meta charset="iso-8859-1">',
                     '<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'):
            body = '<html><head>%s</head><body>%s</body></html>' % (head, incidents('St\u00f6rung \u20ac'))
            with self.subTest(head=head):
                self.assertEqual(self.canned(body), (warn(['St\u00f6rung \u20ac']), b'', 1))


class Hostile(Base):
    """Input meant to break a parser ends in a report or a parser failure, in bounded work."""

    def timed(self, body, seconds=10):
        """The canned run's (stdout, stderr, rc), which took less than `seconds` of CPU time."""
        got = run_measured([PROG, '--test', self.write(body) + ',,0'], timeout=60)
        self.assertLess(got.cpu, seconds)
        return got[:3]

    def test_deep_nesting(self):
        self.assertEqual(self.timed(page(incidents('Mail'), '<div>' * 100000)), (
            b'Excessive depth in document: 256 use XML_PARSE_HUGE option, line 1, column 1521\n', b'', 3))
        # items that never close are siblings, not a nesting
        out, err, rc = self.timed(page(block(CONTENT, '<ul>' + '<li>x' * 100000)))
        self.assertEqual((out, err, rc), (warn(['x'] * 100000), b'', 1))

    def test_a_50_mb_page(self):
        body = page(incidents('Mail'), '<p>%s</p>' % ('x' * 1000) * 50000)
        self.assertGreater(len(body), 50_000_000)
        self.assertEqual(self.timed(body, seconds=20), (warn(['Mail']), b'', 1))
        # a single text that large is refused rather than held
        out, err, rc = self.timed(page(incidents('x' * 50_000_000)), seconds=20)
        self.assertEqual((err, rc), (b'', 3))
        self.assertTrue(out.startswith(b'xmlSAX2Characters: huge text node, line 1, column '), out)

    def test_nul_bytes(self):
        self.assertEqual(self.timed(page('\x00', incidents('M\x00ail'))), (warn(['M\ufffdail']), b'', 1))

    def test_c1_controls_become_replacement_characters(self):
        # CSI and OSC from references, hex references and UTF-8; their neighbours pass
        body = page(incidents('Mail &#155;2J&#157;0;owned&#156; down', 'VPN &#x9b;31m&#x85;slow',
                              'DNS \u009b2J\u0080\u009f\u00a0 &#127;&#160;ok'))
        self.assertEqual(self.canned(body), (warn([
            'Mail \ufffd2J\ufffd0;owned\ufffd down', 'VPN \ufffd31m\ufffdslow',
            'DNS \ufffd2J\ufffd\ufffd\u00a0 \ufffd\u00a0ok']), b'', 1))

    def test_entities_stay_what_html_defines(self):
        body = ('<!DOCTYPE html [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
                '<!ENTITY e SYSTEM "file:///etc/passwd">]>') + page(incidents('x&b;&e;y'))
        self.assertEqual(self.timed(body), (warn(['x&b;&e;y']), b'', 1))


class Live(Base):
    def setUp(self):
        super().setUp()
        self.server = Recorder(self.tmp, {'*': {'body_utf8': page(incidents('Mail service disrupted'))}})
        self.addCleanup(self.server.close)

    def live(self, url, args=()):
        return run([PROG, '--url', url] + list(args), timeout=30)

    def test_the_address_is_fetched_as_given(self):
        for path in ('/de/', '/de', '/de/?lang=de&x=1', '/'):
            url = self.server.url(path)
            with self.subTest(url=url):
                self.assertEqual(self.live(url), (warn(['Mail service disrupted'], url=url), b'', 1))
                request = self.server.requests()[-1]
                self.assertEqual((request['method'], request['path']), ('GET', path))
                headers = {k.lower(): v for k, v in request['headers']}
                self.assertEqual((headers['user-agent'], headers['connection']), ('Zarnivelt Checkvane', 'close'))

    def test_body_decoded_by_its_charset_once(self):
        body = '<html><head><meta charset="iso-8859-1"></head><body>%s</body></html>' % incidents('St\u00f6rung')
        self.server.set_routes({'*': {'body': body, 'headers': [['Content-Type', 'text/html; charset=ISO-8859-1']]}})
        url = self.server.url('/de/')
        self.assertEqual(self.live(url), (warn(['St\u00f6rung'], url=url), b'', 1))
        # no charset named: UTF-8, and a byte of no UTF-8 sequence stands for itself
        self.server.set_routes({'*': {'body': body}})
        self.assertEqual(self.live(url), (warn(['St\udcf6rung'], url=url), b'', 1))

    def test_fetch_failures(self):
        url = self.server.url('/de/')
        self.server.set_routes({'*': {'status': 404, 'reason': 'Not Found', 'body': page(incidents('x'))}})
        for args in ([], ['--always-ok']):
            with self.subTest(args=args):
                self.assertEqual(self.live(url, args),
                                 (b'HTTP error "404 Not Found" while fetching ' + url.encode() + b'\n', b'', 3))
        for body in ('', '<html><body><h1>Wartungsarbeiten</h1></body></html>'):
            self.server.set_routes({'*': {'body': body}})
            with self.subTest(body=body):
                self.assertEqual(self.live(url, ['--always-ok']),
                                 (b'Cannot parse html at ' + url.encode() + b'\n', b'', 3))

    def test_c1_controls_and_carried_bytes(self):
        # a C1 control from a reference is replaced; a lone byte 0x9B, no UTF-8 character, is
        # carried as it came
        body = '<html><body>%s</body></html>' % incidents('M\x9bail &#155;[2J')
        self.server.set_routes({'*': {'body': body}})
        url = self.server.url('/de/')
        self.assertEqual(self.live(url), (warn(['M\udc9bail \ufffd[2J'], url=url), b'', 1))

    def test_timeout(self):
        self.server.set_routes({'*': {'mode': 'hang'}})
        url = self.server.url('/de/')
        assert_times_out(self, lambda: self.live(url, ['--timeout', '1']), url)

    def test_addresses_in_messages_are_masked(self):
        base = 'http://user:pw@127.0.0.1:%d' % self.server.port
        masked = 'http://********@127.0.0.1:%d' % self.server.port
        url = base + '/de/?token=abc&x=1&password=p'
        shown = masked + '/de/?token********&x=1&password********'
        self.assertEqual(self.live(url), (warn(['Mail service disrupted'], url=shown), b'', 1))
        self.assertEqual(self.live(base + '/de/|x'), (warn(['Mail service disrupted'], url=masked + '/de/!x'), b'', 1))
        self.server.set_routes({'*': {'body': page()}})
        self.assertEqual(self.live(url), (b'Cannot parse html at ' + shown.encode() + b'\n', b'', 3))
        self.server.set_routes({'*': {'status': 503, 'reason': 'Busy'}})
        self.assertEqual(self.live(url), (b'HTTP error "503 Busy" while fetching ' + shown.encode() + b'\n', b'', 3))


if __name__ == '__main__':
    main()
