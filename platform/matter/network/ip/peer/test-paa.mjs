// Writes the test PAA that the peer's generated attestation chain ends in (DER) to the path given,
// for trust-store folders of tests:  node test-paa.mjs OUT.der
import { writeFileSync } from "node:fs";
import { TestCert_PAA_NoVID_Cert } from "@matter/main/protocol";

writeFileSync(process.argv[2], Buffer.from(TestCert_PAA_NoVID_Cert));
