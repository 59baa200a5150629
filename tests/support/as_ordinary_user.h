// Tests of what an ordinary user may not read. Root reads every folder, so as root
// (as CI runs) such a test has the test program started again as user 65534 with
// only that test selected; the child's failure is the test's failure.
#pragma once

namespace tw::test {

// Whether the current test goes on in this process as an ordinary user. As root it
// runs the test again in a child process as user and group 65534, waits for it, adds
// a failure when it fails, and returns false; as any other user it returns true.
//   if (!test::asOrdinaryUser()) return;  // root reads every folder
bool asOrdinaryUser();

// The same for a test that goes on as root as well: its root part runs after the child.
inline void alsoAsOrdinaryUser() { asOrdinaryUser(); }

}  // namespace tw::test
