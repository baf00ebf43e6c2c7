"""End-to-end runs of feedwarden: feeds under --test, and live runs against a recording server."""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, main, run, run_measured
from page_case import OPTIONS_HELP, assert_times_out

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from recorder import Recorder  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, 'bench'))
import benchlib  # noqa: E402

BINARY_DIR = os.environ.get('ZV_BINARY_DIR') or os.path.join(SOURCE_DIR, 'build')

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'feedwarden')
PROG = 'feedwarden'
URL = 'https://zarnivelt.feedwarden.io'
TRACE = b'Traceback (most recent call last):\n'
NONE = b"'cnt_warn'=0;;;0; 'cnt_crit'=0;;;0;"
DISABLED = b'RSS feed disabled for this page? @ ' + URL.encode() + b'|' + NONE + b'\n'
D0 = 'Sat, 08 Mar 2025 10:15:00 +0000'

# Loopback requests go direct, whatever proxy the machine has.
for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'no_proxy', 'NO_PROXY'):
    os.environ.pop(_name, None)

HELP = b"""Feedwarden is a hosted status-page service. This check retrieves a Feedwarden
status page (its RSS feed must be enabled) and returns OK for "Operational" or
"Informational" messages, WARN for "Under Maintenance", "Degraded Performance"
and "Partial Outage", and CRIT for "Major Outage" messages. Only the address
of the status page is needed, for example https://zarnivelt.feedwarden.io.
Usage: feedwarden [OPTIONS]

""" + OPTIONS_HELP + b"""  --url URL                   Feedwarden URL. Default:
                              https://zarnivelt.feedwarden.io

"""

TEN_ITEMS = b"""Partial outages, degraded performance or under maintenance @ https://zarnivelt.feedwarden.io

Component Name                       ! Published                 ! State     
-------------------------------------+---------------------------+-----------
Website                              ! 2025-03-08 10:15:00+01:00 ! [OK]      
Mail                                 ! 2025-03-08 10:15:00+01:00 ! [OK]      
API - Degraded Performance           ! 2025-03-08 09:40:12+01:00 ! [WARNING] 
Customer Portal                      ! 2025-03-07 22:01:00-05:00 ! [OK]      
Search - Under Maintenance           ! 2025-03-08 06:00:00+00:00 ! [WARNING] 
Billing & Invoices                   ! 2025-03-06 17:30:45+05:30 ! [OK]      
DNS                                  ! 2025-03-01 00:00:00+00:00 ! [OK]      
Login                                ! 2025-03-08 10:15:00+01:00 ! [OK]      
Webhooks - Partial Outage            ! 2025-03-08 08:05:59+01:00 ! [WARNING] 
Status Notifications - Informational ! 2025-03-05 12:00:00-09:30 ! [OK]|'cnt_warn'=3;;;0; 'cnt_crit'=0;;;0;
"""


def item(title, date=D0):
    """An item element; None leaves the title (or the date) out."""
    parts = []
    if title is not None:
        parts.append('<title>%s</title>' % title)
    if date is not None:
        parts.append('<pubDate>%s</pubDate>' % date)
    return '<item>%s</item>' % ''.join(parts)


def rss(*items):
    return '<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>S</title>%s</channel></rss>' % (
        ''.join(items))


def one_row(title, state, tag, date='2025-03-08 10:15:00+00:00', url=URL):
    """The report of a feed with a single item."""
    width = max(len('Component Name'), len(title))
    tag_width = max(len('State'), len(tag))
    head = {0: 'Everything is ok', 1: 'Partial outages, degraded performance or under maintenance',
            2: 'Major incidents'}[state]
    lines = [
        '%s @ %s' % (head, url), '',
        '%s ! %s ! %s ' % ('Component Name'.ljust(width), 'Published'.ljust(25), 'State'.ljust(tag_width)),
        '%s-+-%s-+-%s-' % ('-' * width, '-' * 25, '-' * tag_width),
        '%s ! %s ! %s' % (title.ljust(width), date, tag),
    ]
    perf = "'cnt_warn'=%d;;;0; 'cnt_crit'=%d;;;0;" % (state == 1, state == 2)
    return ('\n'.join(lines) + '|' + perf + '\n').encode('utf-8', 'surrogateescape'), state


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-feedwarden-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def write(self, body):
        path = os.path.join(self.tmp, 'feed-%d.xml' % len(os.listdir(self.tmp)))
        with open(path, 'wb') as f:
            f.write(body if isinstance(body, bytes) else body.encode('utf-8'))
        return path

    def canned(self, body, args=(), timeout=60):
        return run([PROG] + list(args) + ['--test', self.write(body) + ',,0'], timeout=timeout)

    def assert_trace(self, got, last_line):
        out, err, rc = got
        self.assertEqual((err, rc), (b'', 3), out)
        # the first line names the error, the last repeats it under the chain of calls
        self.assertTrue(out.startswith(last_line + b'\n' + TRACE), out)
        self.assertEqual(out.rstrip(b'\n').rsplit(b'\n', 1)[-1], last_line)


class Canned(Base):
    def test_help_and_version(self):
        self.assertEqual(run([PROG, '--help']), (HELP, b'', 3))
        self.assertEqual(run([PROG, '-V']), (b'feedwarden: v2025030801 by Zarnivelt Checkvane Team\n', b'', 3))
        out, err, rc = run([PROG, '--timeout', 'soon'])
        self.assertEqual((out, rc), (b'', 3))
        self.assertTrue(err.startswith(b'usage: feedwarden [OPTIONS]\nfeedwarden: error: '), err)

    def test_fixture_feed(self):
        self.assertEqual(run([PROG, '--test', os.path.join(FIXTURES, 'ten-items.xml') + ',,0']), (TEN_ITEMS, b'', 1))
        # the second and third items of the triple play no part
        for triple in (',,', ',some error text,2', ',,-5'):
            with self.subTest(triple=triple):
                got = run([PROG, '--test', os.path.join(FIXTURES, 'ten-items.xml') + triple])
                self.assertEqual(got, (TEN_ITEMS, b'', 1))

    def test_every_state_with_dates_in_several_offsets(self):
        feed = rss(
            item('Website - Operational', 'Sat, 08 Mar 2025 10:15:00 +0000'),
            item('  Mail - Major Outage \n', 'Fri, 7 Mar 2025 23:59:59 -0500'),
            item('API - Degraded Performance', 'Thu, 06 Mar 2025 08:00:00 +0530'),
            item('Portal - Under Maintenance', 'wed, 05 mar 2025 00:00:01 Z'),
            item('Login - Operational - Partial Outage', 'Tue, 04 Mar 2025 12:00:00 +01:00'),
            item('Major Outage resolved', 'Mon, 03 Mar 2025 12:00:00 -0930'),
            item('API: MAJOR OUTAGE', ' Sun,  02  Mar 2025\t07:30:00   +1400 '),
            item('Under maintenance', 'Sat, 01 Mar 2025 00:00:00 -0000'),
        )
        table = b"""Component Name             ! Published                 ! State      
---------------------------+---------------------------+------------
Website                    ! 2025-03-08 10:15:00+00:00 ! [OK]       
Mail - Major Outage        ! 2025-03-07 23:59:59-05:00 ! [CRITICAL] 
API - Degraded Performance ! 2025-03-06 08:00:00+05:30 ! [WARNING]  
Portal - Under Maintenance ! 2025-03-05 00:00:01+00:00 ! [WARNING]  
Login - Partial Outage     ! 2025-03-04 12:00:00+01:00 ! [WARNING]  
Major Outage resolved      ! 2025-03-03 12:00:00-09:30 ! [OK]       
API: MAJOR OUTAGE          ! 2025-03-02 07:30:00+14:00 ! [CRITICAL] 
Under maintenance          ! 2025-03-01 00:00:00+00:00 ! [WARNING]"""
        perf = b"|'cnt_warn'=4;;;0; 'cnt_crit'=2;;;0;\n"
        self.assertEqual(self.canned(feed), (b'Major incidents @ ' + URL.encode() + b'\n\n' + table + perf, b'', 2))
        self.assertEqual(self.canned(feed, ['--always-ok']),
                         (b'Major incidents @ ' + URL.encode() + b'\n\n' + table + b' (always ok)' + perf, b'', 0))

        cases = [
            (item('Website - Operational'), one_row('Website', 0, '[OK]')),
            (item('Status Notifications - Informational'), one_row('Status Notifications - Informational', 0, '[OK]')),
            (item('Search - Under Maintenance'), one_row('Search - Under Maintenance', 1, '[WARNING]')),
            (item('Webhooks - partial outage'), one_row('Webhooks - partial outage', 1, '[WARNING]')),
            (item('Mail - Major Outage'), one_row('Mail - Major Outage', 2, '[CRITICAL]')),
            # " - Operational" goes wherever it stands, and the rest is not trimmed again
            (item('Mail - Operational - Major Outage'), one_row('Mail - Major Outage', 2, '[CRITICAL]')),
            (item('A - Operational - Operational'), one_row('A', 0, '[OK]')),
            (item('x - Operational  y'), one_row('x  y', 0, '[OK]')),
            (item(' - Operational x'), one_row('- Operational x', 0, '[OK]')),  # trimmed first
            (item('Mail - operational'), one_row('Mail - operational', 0, '[OK]')),
            (item('Major Outage - Operational'), one_row('Major Outage', 2, '[CRITICAL]')),
            # the title's own text, references decoded, CDATA as it stands
            (item('Billing &amp; Invoices &lt;EU&gt; - Operational'), one_row('Billing & Invoices <EU>', 0, '[OK]')),
            (item('<![CDATA[Mail & <Chat> - Major Outage]]>'), one_row('Mail & <Chat> - Major Outage', 2, '[CRITICAL]')),
            (item('Mail<!-- hidden --> - Partial Outage'), one_row('Mail - Partial Outage', 1, '[WARNING]')),
            (item('Caf\u00e9 \u2013 Wartung - Operational'), one_row('Caf\u00e9 \u2013 Wartung', 0, '[OK]')),
            (item('Mail | Chat - Operational'), one_row('Mail ! Chat', 0, '[OK]')),
            # an empty title still makes a row
            (item(''), one_row('', 0, '[OK]')),
            (item('   '), one_row('', 0, '[OK]')),
        ]
        for body, (out, rc) in cases:
            with self.subTest(item=body):
                self.assertEqual(self.canned(rss(body)), (out, b'', rc))

    def test_items_without_a_title(self):
        for body in (rss(), rss(item(None), item(None)), '<rss><channel><title>t</title></channel></rss>',
                     '<rss><entry><title>Mail - Major Outage</title><pubDate>%s</pubDate></entry></rss>' % D0):
            with self.subTest(feed=body):
                self.assertEqual(self.canned(body), (DISABLED, b'', 3))
        self.assertEqual(self.canned(rss(item(None)), ['--always-ok']),
                         (DISABLED.replace(b'|', b' (always ok)|'), b'', 0))
        # an item without a title is skipped, whatever else it holds
        self.assertEqual(self.canned(rss(item(None, 'no date at all'), item('Mail - Partial Outage'))),
                         (one_row('Mail - Partial Outage', 1, '[WARNING]')[0], b'', 1))

    def test_elements_at_any_depth_and_in_their_own_case(self):
        cases = [
            # items in other places of the document
            ('<rss><channel><group><item><title>Mail - Major Outage</title><pubDate>%s</pubDate></item></group>'
             '</channel></rss>' % D0, one_row('Mail - Major Outage', 2, '[CRITICAL]')),
            # a nested title counts, the first in document order wins
            ('<rss><item><x><y><title>Deep - Partial Outage</title></y></x><title>Mail - Major Outage</title>'
             '<pubDate>%s</pubDate></item></rss>' % D0, one_row('Deep - Partial Outage', 1, '[WARNING]')),
            ('<rss><item><title>Mail <b>and</b> Chat</title><meta><pubDate>%s</pubDate></meta>'
             '<pubDate>bad</pubDate></item></rss>' % D0, one_row('Mail and Chat', 0, '[OK]')),
            # tags with a namespace prefix count by their local name
            ('<rss xmlns:a="urn:a"><a:item><a:title>Mail - Major Outage</a:title><a:pubDate>%s</a:pubDate></a:item>'
             '</rss>' % D0, one_row('Mail - Major Outage', 2, '[CRITICAL]')),
            # names are compared in their case
            ('<rss><Item><title>Mail - Major Outage</title><pubDate>%s</pubDate></Item>'
             '<item><Title>Mail - Major Outage</Title></item></rss>' % D0, (DISABLED, 3)),
        ]
        for body, (out, rc) in cases:
            with self.subTest(feed=body):
                self.assertEqual(self.canned(body), (out, b'', rc))

    def test_bad_dates_and_missing_dates_end_in_a_trace(self):
        bad = "ValueError: time data '%s' does not match format '%%a, %%d %%b %%Y %%H:%%M:%%S %%z'"
        for date in ('Sat, 08 Mar 2025 10:15:00 GMT', 'Sat, 08 Mar 2025 10:15:00 UTC', 'Sat, 08 Mar 2025 10:15:00',
                     '2025-03-08T10:15:00+00:00', 'Sat, 08 Mar 2025 10:15:00 +0000 (UTC)', ''):
            with self.subTest(date=date):
                self.assert_trace(self.canned(rss(item('Mail', date))), (bad % date).encode())
        for body in (rss(item('Mail', None)),
                     '<rss><item><title>Mail</title><PubDate>%s</PubDate><pubdate>%s</pubdate></item></rss>' % (D0, D0)):
            with self.subTest(feed=body):
                self.assert_trace(self.canned(body), b'LookupError: no pubDate element in the item "Mail"')
        # the run also ends there under --always-ok
        self.assert_trace(self.canned(rss(item('Mail', 'GMT')), ['--always-ok']),
                          (bad % 'GMT').encode())

    def test_test_triples_that_do_not_fit(self):
        path = self.write(rss(item('Mail')))
        needs = b'ValueError: --test needs three comma-separated items (stdout,stderr,retc), got '
        for triple, first in ((path, needs + b'1'), (path + ',', needs + b'2'),
                              (path + ',,x', b"ValueError: invalid literal for int() with base 10: 'x'")):
            with self.subTest(triple=triple):
                self.assert_trace(run([PROG, '--test', triple]), first)

    def test_texts_that_are_no_feed(self):
        cases = [
            (b'', b'Document is empty, line 1, column 1\n'),
            (b'   \n\t', b"Start tag expected, '<' not found, line 2, column 2\n"),
            (b'Service Unavailable', b"Start tag expected, '<' not found, line 1, column 1\n"),
            (b'{"status": "ok"}', b"Start tag expected, '<' not found, line 1, column 1\n"),
        ]
        for body, out in cases:
            for args in ([], ['--always-ok']):
                with self.subTest(body=body, args=args):
                    self.assertEqual(self.canned(body, args), (out, b'', 3))
        # markup without a single item is a feed with nothing to rate
        self.assertEqual(self.canned(b'<html><body><p>Maintenance</p></body></html>'), (DISABLED, b'', 3))

    def test_recovered_malformed_feed(self):
        # a bare "&" and an undeclared entity are dropped, an unclosed title takes in what follows
        # (the date included), and the unclosed last item and channel still count
        body = ('<?xml version="1.0"?><rss><channel>'
                '<item><title>Mail & Chat - Partial Outage</title><pubDate>%s</pubDate></item>'
                '<item><title>Billing &amp; Invoices - Operational<pubDate>%s</pubDate></item>'
                '<item><title>Search &nbsp;&amp; Find - Major Outage</title><pubDate>%s</pubDate>'
                '</channel>' % (D0, D0, D0))
        table = b"""Component Name                                    ! Published                 ! State      
--------------------------------------------------+---------------------------+------------
Mail  Chat - Partial Outage                       ! 2025-03-08 10:15:00+00:00 ! [WARNING]  
Billing & InvoicesSat, 08 Mar 2025 10:15:00 +0000 ! 2025-03-08 10:15:00+00:00 ! [OK]       
Search & Find - Major Outage                      ! 2025-03-08 10:15:00+00:00 ! [CRITICAL]"""
        self.assertEqual(self.canned(body), (b'Major incidents @ ' + URL.encode() + b'\n\n' + table +
                                             b"|'cnt_warn'=1;;;0; 'cnt_crit'=1;;;0;\n", b'', 2))

    def test_entities_the_feed_declares(self):
        feed = ('<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY s "Partial Outage">]><rss><channel><item>'
                '<title>API - &s;</title><pubDate>Sat, 08 Mar 2025 10:15:00 +0000</pubDate></item></channel></rss>')
        self.assertEqual(self.canned(feed), (one_row('API - Partial Outage', 1, '[WARNING]')[0], b'', 1))
        decl = ('<!DOCTYPE rss [<!ENTITY op " - Operational"><!ENTITY mo "Major &amp; <b>Outage</b>">'
                '<!ENTITY crit "Major Outage"><!ENTITY both "&op; - &crit;">]>')
        cases = [
            # the entity's text is the title's text: " - Operational" goes, markup inside counts
            (rss(item('Mail&op;')), one_row('Mail', 0, '[OK]')),
            (rss(item('Mail - &mo;')), one_row('Mail - Major & Outage', 0, '[OK]')),
            (rss(item('Mail&both;')), one_row('Mail - Major Outage', 2, '[CRITICAL]')),
            # also after an error the parser recovers from
            (rss(item('Chat & Mail - Operational'), item('Mail - &crit;')), (
                b'Major incidents @ ' + URL.encode() + b'\n\n'
                b'Component Name      ! Published                 ! State      \n'
                b'--------------------+---------------------------+------------\n'
                b'Chat  Mail          ! 2025-03-08 10:15:00+00:00 ! [OK]       \n'
                b"Mail - Major Outage ! 2025-03-08 10:15:00+00:00 ! [CRITICAL]|'cnt_warn'=0;;;0; 'cnt_crit'=1;;;0;\n", 2)),
        ]
        for body, (out, rc) in cases:
            with self.subTest(feed=body):
                self.assertEqual(self.canned(body.replace('<rss', decl + '<rss', 1)), (out, b'', rc))
        # an entity whose text is no well-formed content cannot be read: never a title without it
        body = '<!DOCTYPE rss [<!ENTITY mo "Major <b>Outage">]>' + rss(item('API - &mo;'))
        for args in ([], ['--always-ok']):
            with self.subTest(args=args):
                self.assertEqual(self.canned(body, args), (
                    b"Entity 'mo' failed to parse, line 1, column %d\n" % (body.index('&mo;') + 5), b'', 3))

    def test_references_after_a_quoted_processing_instruction(self):
        # a "<?" inside an attribute value starts nothing: the "&amp;" after it stays
        feed = ('<?xml version="1.0"?><rss><channel><item><title>Website - Operational</title><pubDate>%s</pubDate>'
                "<link href='<?'>x</link></item><item><title>Billing &amp; Invoices - Major Outage</title>"
                '<pubDate>%s</pubDate></item></channel></rss>' % (D0, D0))
        table = b"""Component Name                    ! Published                 ! State      
----------------------------------+---------------------------+------------
Website                           ! 2025-03-08 10:15:00+00:00 ! [OK]       
Billing & Invoices - Major Outage ! 2025-03-08 10:15:00+00:00 ! [CRITICAL]"""
        self.assertEqual(self.canned(feed), (b'Major incidents @ ' + URL.encode() + b'\n\n' + table +
                                             b"|'cnt_warn'=0;;;0; 'cnt_crit'=1;;;0;\n", b'', 2))

    def test_references_and_cdata_where_markup_breaks(self):
        bi = 'Billing & Invoices - Major Outage'
        cases = [
            # an unbalanced quote in a tag is text: the CDATA after it stays as it is
            (rss('<item><link href=a"b>s<title><![CDATA[Billing &amp; Invoices]]> - Major Outage</title>'
                 '<pubDate>%s</pubDate></item>' % D0), one_row('Billing &amp; Invoices - Major Outage', 2, '[CRITICAL]')),
            # a document type declaration in the body, with an odd quote, is text
            (rss('<item><description>see <!DOCTYPE isn\'t here</description><title>Billing &amp; Invoices - Major Outage'
                 '</title><pubDate>%s</pubDate></item>' % D0), one_row(bi, 2, '[CRITICAL]')),
            # an external DTD is never read; an entity it might declare drops out
            ('<?xml version="1.0"?><!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" '
             '"http://my.netscape.com/publish/formats/rss-0.91.dtd"><rss version="0.91"><channel>'
             '<item><title>API&nbsp;- Major Outage</title><pubDate>%s</pubDate></item></channel></rss>' % D0,
             one_row('API- Major Outage', 2, '[CRITICAL]')),
        ]
        for body, (out, rc) in cases:
            with self.subTest(feed=body):
                self.assertEqual(self.canned(body), (out, b'', rc))
        # a bare "&" in an entity's text fails it, whether a reference follows or not
        for text in ('Billing &#38; &inv;', 'Billing &#38; Invoices'):
            body = '<!DOCTYPE rss [<!ENTITY inv "Invoices"><!ENTITY bi "%s">]>' % text + rss(item('&bi; - Major Outage'))
            with self.subTest(text=text):
                self.assertEqual(self.canned(body), (
                    b"Entity 'bi' failed to parse, line 1, column %d\n" % (body.index('&bi;') + 5), b'', 3))

    def test_the_declared_encoding_is_not_applied_again(self):
        # the text arrives decoded; a declaration of Latin-1 must not turn UTF-8 into mojibake
        body = '<?xml version="1.0" encoding="ISO-8859-1"?><rss>%s</rss>' % item('St\u00f6rung - Major Outage')
        self.assertEqual(self.canned(body), (one_row('St\u00f6rung - Major Outage', 2, '[CRITICAL]')[0], b'', 2))


class Hostile(Base):
    """Input meant to break a parser ends in a report or a parser failure, in bounded work."""

    def timed(self, body, seconds=10, args=()):
        """The canned run's (stdout, stderr, rc), which took less than `seconds` of CPU time."""
        got = run_measured([PROG] + list(args) + ['--test', self.write(body) + ',,0'], timeout=60)
        self.assertLess(got.cpu, seconds)
        return got[:3]

    def measured(self, body, args=()):
        return run_measured([PROG] + list(args) + ['--test', self.write(body) + ',,0'])

    def test_deep_nesting(self):
        body = '<rss><item><title>t</title><pubDate>%s</pubDate>%s</item></rss>' % (D0, '<a>' * 100000)
        self.assertEqual(self.timed(body), (
            b'Excessive depth in document: 256 use XML_PARSE_HUGE option, line 1, column 843\n', b'', 3))

    def test_entity_expansion(self):
        # past libxml2's limits of amplification the run is a parser failure, quickly and in little memory
        levels = ['<!ENTITY a0 "%s">' % ('x' * 10)]
        levels += ['<!ENTITY a%d "%s">' % (i, ('&a%d;' % (i - 1)) * 10) for i in range(1, 10)]
        bomb = '<!DOCTYPE rss [%s]><rss><item><title>&a9; - Major Outage</title><pubDate>%s</pubDate></item></rss>' % (
            ''.join(levels), D0)
        wide = '<!DOCTYPE rss [<!ENTITY e "%s">]><rss>%s</rss>' % ('x' * 100000, item('Mail%s - Operational' % ('&e;' * 10000)))
        # A child's peak includes the peak of the process it was started from (this one, grown by
        # the other tests), so the bound is over a small feed's run measured the same way.
        baseline = self.measured(rss(item('Mail')))[4]
        over = b'Entity references expand to more than 4194304 bytes, line 1, column %d\n'
        for body, out in ((bomb, over % 371), (wide, over % 100177)):
            for args in ([], ['--always-ok']):
                with self.subTest(feed=body[:40], args=args):
                    got = self.measured(body, args)
                    self.assertEqual(got[:3], (out, b'', 3))
                    self.assertLess(got.cpu, 1)
                    self.assertLess(got[4], baseline + 48 * 1024 * 1024)
        # within the limits an entity reads as its text
        feed = '<!DOCTYPE rss [<!ENTITY e "%s">]><rss>%s</rss>' % ('x' * 1000, item('Mail%s - Operational' % ('&e;' * 10)))
        self.assertEqual(self.timed(feed), (one_row('Mail' + 'x' * 10000, 0, '[OK]')[0], b'', 0))

    def cpu_and_peak(self, body, args=()):
        """(stdout, stderr, exit code) of a run, the CPU time (user and system) that run took,
        and the peak RSS in KiB of a second run started from a small launcher."""
        argv = [os.path.join(BINARY_DIR, 'bin', PROG)] + list(args) + ['--test', self.write(body) + ',,0']
        got = run_measured(argv, timeout=60)
        return tuple(got[:3]), got.cpu, benchlib.measure(BINARY_DIR, 1, argv)[1]

    def test_entities_that_swell_attribute_values(self):
        # one entity of 20,000 "B" in the attributes of many elements: hundreds of megabytes
        decl = '<!DOCTYPE rss [<!ENTITY a "%s">]>' % ('B' * 20000)
        outage = item('Major Outage')
        over = re.compile(rb'^Entity references expand to more than 4194304 bytes, line 1, column [0-9]+\n$')
        swelling = [decl + rss(('<x a="%s"/>' % ('&a;' * refs)) * elements + outage)
                    for elements, refs in ((100, 250), (400, 100))]
        # markup in an entity: a 7 KB feed of a million elements, far more tree than text
        swelling.append('<!DOCTYPE rss [<!ENTITY e "%s">]>' % ('<i/>' * 1000) +
                        rss('<x>%s</x>' % ('&e;' * 1000) + outage))
        for body in swelling:
            for args in ([], ['--always-ok']):
                with self.subTest(body=body[:60], size=len(body), args=args):
                    (out, err, rc), cpu, peak = self.cpu_and_peak(body, args)
                    self.assertRegex(out, over)
                    self.assertEqual((err, rc), (b'', 3))
                    self.assertLess(cpu, 1)
                    self.assertLess(peak, 64 * 1024)
        self.assertGreater(len(decl + rss(('<x a="%s"/>' % ('&a;' * 250)) * 100 + outage)), 96000)
        # a small entity in a few attributes reads as its text
        body = '<!DOCTYPE rss [<!ENTITY s "Partial Outage">]>' + rss(
            '<x a="&s;" b="&s;&s;"/>' * 3 + item('API - &s;'))
        (out, err, rc), cpu, peak = self.cpu_and_peak(body)
        self.assertEqual((out, err, rc), (one_row('API - Partial Outage', 1, '[WARNING]')[0], b'', 1))

    def test_external_entities_are_never_read(self):
        # its text is unknown, so there is no reading of the feed without it: a parser failure
        secret = os.path.join(self.tmp, 'secret.txt')
        with open(secret, 'w') as f:
            f.write('SECRET - Major Outage')
        head = '<?xml version="1.0"?><!DOCTYPE rss SYSTEM "file://%s" [<!ENTITY e SYSTEM "file://%s">]>' % (
            secret, secret)
        for title in ('Mail&e; - Operational', 'Mail - Operational&e;'):
            for args in ([], ['--always-ok']):
                with self.subTest(title=title, args=args):
                    body = head + rss(item(title))
                    column = body.index('&e;') + 4
                    self.assertEqual(self.timed(body, args=args), (
                        b"Entity 'e' is external and not loaded, line 1, column %d\n" % column, b'', 3))
        # declared and never used, it changes nothing
        self.assertEqual(self.timed(head + rss(item('Mail - Operational'))), (one_row('Mail', 0, '[OK]')[0], b'', 0))

    def test_nul_bytes(self):
        for where in ('<channel>', '<title>', '</title>'):
            body = rss(item('Mail - Major Outage')).replace(where, where + '\x00\x00')
            with self.subTest(where=where):
                title = '\ufffd\ufffdMail - Major Outage' if where == '<title>' else 'Mail - Major Outage'
                self.assertEqual(self.timed(body), (one_row(title, 2, '[CRITICAL]')[0], b'', 2))

    def test_c1_controls_become_replacement_characters(self):
        # CSI, OSC and ST drive a terminal as ESC [, ESC ] and ESC \ do; references, hex
        # references and UTF-8 in the text give the same characters
        shown = 'API \ufffd2J\ufffd0;owned\ufffd\ufffd - Major Outage'
        for title in ('API &#155;2J&#157;0;owned&#156;&#133; - Major Outage',
                      'API &#x9B;2J&#x9d;0;owned&#x9c;&#x85; - Major Outage',
                      'API \u009b2J\u009d0;owned\u009c\u0085 - Major Outage'):
            with self.subTest(title=title):
                self.assertEqual(self.canned(rss(item(title))), (one_row(shown, 2, '[CRITICAL]')[0], b'', 2))
        # the characters on either side of the range pass
        self.assertEqual(self.canned(rss(item('Mail &#127;&#128;&#159;&#160;\u00a0x - Operational'))),
                         (one_row('Mail \ufffd\ufffd\ufffd\u00a0\u00a0x', 0, '[OK]')[0], b'', 0))

    def test_a_50_mb_body(self):
        one = item('Mail - Operational') + '<description>%s</description>' % ('d' * 1000)
        body = rss(*([one] * 48000))
        self.assertGreater(len(body), 50_000_000)
        # beyond ten million bytes the parser refuses the text as a whole
        out, err, rc = self.timed(body, seconds=20)
        self.assertEqual((err, rc), (b'', 3))
        self.assertRegex(out, b'^internal error: Huge input lookup, line 1, column [0-9]+\n$')


class Live(Base):
    def setUp(self):
        super().setUp()
        self.feed = rss(item('Mail - Partial Outage'))
        self.server = Recorder(self.tmp, {'*': {'body_utf8': self.feed}})
        self.addCleanup(self.server.close)

    def live(self, url, args=()):
        return run([PROG, '--url', url] + list(args), timeout=30)

    def test_feed_address(self):
        cases = [('/status', '/status/rss'), ('/status/', '/status/rss'), ('', '/rss'), ('/', '/rss'),
                 ('/rss', '/rss/rss'), ('/a?b=1', '/a?b=1/rss')]
        for path, fetched in cases:
            with self.subTest(path=path):
                url = self.server.url(path) if path else self.server.url('').rstrip('/')
                want = one_row('Mail - Partial Outage', 1, '[WARNING]', url=url)[0]
                self.assertEqual(self.live(url), (want, b'', 1))
                request = self.server.requests()[-1]
                self.assertEqual((request['method'], request['path']), ('GET', fetched))
                headers = {k.lower(): v for k, v in request['headers']}
                self.assertEqual((headers['user-agent'], headers['connection']), ('Zarnivelt Checkvane', 'close'))

    def test_body_decoded_by_its_charset_once(self):
        feed = '<?xml version="1.0" encoding="ISO-8859-1"?>' + rss(item('St\u00f6rung - Major Outage'))
        self.server.set_routes({'*': {'body': feed, 'headers': [['Content-Type', 'text/xml; charset=ISO-8859-1']]}})
        url = self.server.url('/s')
        self.assertEqual(self.live(url), (one_row('St\u00f6rung - Major Outage', 2, '[CRITICAL]', url=url)[0], b'', 2))

    def test_fetch_failures(self):
        self.server.set_routes({'*': {'status': 404, 'reason': 'Not Found', 'body': 'gone'}})
        url = self.server.url('/status')
        for args in ([], ['--always-ok']):
            with self.subTest(args=args):
                self.assertEqual(self.live(url, args),
                                 (b'HTTP error "404 Not Found" while fetching ' + url.encode() + b'/rss\n', b'', 3))
        self.server.set_routes({'*': {'body': ''}})
        self.assertEqual(self.live(url), (b'Document is empty, line 1, column 1\n', b'', 3))

    def test_timeout(self):
        self.server.set_routes({'*': {'mode': 'hang'}})
        url = self.server.url('/status')
        assert_times_out(self, lambda: self.live(url, ['--timeout', '1']), url + '/rss')

    def test_nul_bytes_and_bytes_that_are_no_utf8(self):
        # bytes of no UTF-8 sequence stand for themselves, each one column wide
        self.server.set_routes({'*': {'body': rss(item('M\x00ail \xff\xfe - Operational'))}})
        url = self.server.url('/s')
        self.assertEqual(self.live(url), (one_row('M\ufffdail \udcff\udcfe', 0, '[OK]', url=url)[0], b'', 0))

    def test_c1_controls_and_carried_bytes(self):
        # a C1 control from a reference is replaced; a lone byte 0x9B, no UTF-8 character, is
        # carried as it came
        self.server.set_routes({'*': {'body': rss(item('M\x9bail &#155;[2J - Operational'))}})
        url = self.server.url('/s')
        self.assertEqual(self.live(url), (one_row('M\udc9bail \ufffd[2J', 0, '[OK]', url=url)[0], b'', 0))

    def test_a_ucs4_body_holds_no_code_point_beyond_unicode(self):
        # UCS-4 decodes as UTF-32 does: a unit above U+10FFFF fails the decoding
        raw = rss(item('Mail X - Partial Outage')).encode('utf-32-be')
        at = raw.index('X'.encode('utf-32-be'))
        url = self.server.url('/s')
        readable = one_row('Mail Y - Partial Outage', 1, '[WARNING]', url=url)[0]
        for charset in ('UCS-4', 'ucs4', 'UTF-32BE'):
            refused = (b"'%s' codec can't decode bytes in position %d-%d: illegal multibyte sequence while fetching "
                       b"%s/rss\n" % (charset.encode(), at, at + 3, url.encode()))
            for unit, want in ((b'\x00\x00\x00Y', (readable, b'', 1)), (b'\x00\xff\xff\xff', (refused, b'', 3))):
                body = (raw[:at] + unit + raw[at + 4:]).decode('latin-1')
                content_type = ['Content-Type', 'text/xml; charset=' + charset]
                self.server.set_routes({'*': {'body': body, 'headers': [content_type]}})
                with self.subTest(charset=charset, unit=unit):
                    self.assertEqual(self.live(url), want)

    def test_addresses_in_messages_are_masked(self):
        base = 'http://user:pw@127.0.0.1:%d' % self.server.port
        masked = 'http://********@127.0.0.1:%d' % self.server.port
        cases = [
            (base + '/s?token=abc&x=1&password=p', masked + '/s?token********&x=1&password********'),
            (base + '/s|x', masked + '/s!x'),
            ('http://127.0.0.1:%d/s?x=1&y=2' % self.server.port, 'http://127.0.0.1:%d/s?x=1&y=2' % self.server.port),
        ]
        for url, shown in cases:
            with self.subTest(url=url):
                self.assertEqual(self.live(url), (one_row('Mail - Partial Outage', 1, '[WARNING]', url=shown)[0],
                                                  b'', 1))
        self.server.set_routes({'*': {'status': 500, 'reason': 'Oops'}})
        self.assertEqual(self.live(base + '/s?token=abc'), (
            b'HTTP error "500 Oops" while fetching ' + masked.encode() + b'/s?token********\n', b'', 3))


if __name__ == '__main__':
    main()
