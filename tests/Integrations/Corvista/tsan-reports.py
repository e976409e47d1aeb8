#!/usr/bin/env python3
# Reads ThreadSanitizer logs and fails when a report's racing access lies in
# the cache, the contacts, the authenticator or the integration. The system's
# Qt is not instrumented, so its own cross-thread hand-offs (queued calls,
# wait conditions, the network stack) are reported falsely and skipped here.
import re
import sys

failed = False
pat=re.compile(r'ContactsCache\.cpp|Authenticator\.cpp|ZEZeda/src/Entity\.cpp|ZEZeda/src/Model\.cpp|CorvistaIntegration\.cpp|WebAPI\.cpp|CorvistaView\.cpp|QVIntegration/src/QVIntegration')
for f in sys.argv[1:]:
    reps=open(f).read().split('WARNING: ThreadSanitizer')[1:]
    hits=[]
    for r in reps:
        r=r.split('SUMMARY')[0]
        blocks=[b for b in r.split('\n\n') if re.search(r'(Read|Write|read|write) of size', b)][:2]
        for b in blocks:
            frames=[l for l in b.splitlines()[1:] if 'libtsan' not in l][:3]
            # the access itself: the first frames, before any Qt frame
            own=[]
            for l in frames:
                if re.search(r'libQt6|qt6/Qt', l): break
                own.append(l)
            if any(pat.search(l) for l in own): hits.append(r); break
    print(f, len(reps), 'reports,', len(hits), 'on the cache, contacts, authenticator or integration')
    for h in hits[:5]:
        print(h[:4000])
    failed = failed or bool(hits)
sys.exit(1 if failed else 0)
