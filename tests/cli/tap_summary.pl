# Reads TAP from standard input with TAP::Parser (the parser of Perl's
# `prove`) and prints what it understood, one record a line:
#   test N ok|not-ok DESCRIPTION [SKIP: REASON]
#   yaml KEY=VALUE ...        (the YAML block of the test before; a list's
#                              items joined by " | ")
#   plan PLAN good|bad version V
#   error TEXT                (each parse error)
# Lines that are no TAP (other lines of standard error) are left out.
use strict;
use warnings;
use TAP::Parser;

binmode STDIN;
binmode STDOUT;
my $tap = do { local $/; <STDIN> };
my $parser = TAP::Parser->new({ tap => $tap });
while (my $r = $parser->next) {
    if ($r->is_test) {
        print "test ", $r->number, " ", ($r->is_ok ? "ok" : "not-ok"), " ", $r->description,
            ($r->has_skip ? " SKIP: " . $r->explanation : ""), "\n";
    } elsif ($r->is_yaml) {
        my $d = $r->data;
        for my $k (sort keys %$d) {
            my $v = $d->{$k};
            print "yaml $k=", (ref $v eq 'ARRAY' ? join(" | ", @$v) : $v), "\n";
        }
    }
}
print "plan ", ($parser->plan // ""), " ", ($parser->is_good_plan ? "good" : "bad"), " version ", $parser->version, "\n";
print "error $_\n" for $parser->parse_errors;
