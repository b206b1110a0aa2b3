// Writes the test PAA that the peer's generated attestation chain ends in (DER) to the path given,
// for trust-store folders of tests, and, when a second path is given, the certificate of the test
// signer of its certification declaration (DER):  node test-paa.mjs OUT.der [CD-SIGNER.der]
import { writeFileSync } from "node:fs";
import { CertificationDeclaration, TestCert_PAA_NoVID_Cert } from "@matter/main/protocol";

writeFileSync(process.argv[2], Buffer.from(TestCert_PAA_NoVID_Cert));
if (process.argv[3]) writeFileSync(process.argv[3], Buffer.from(CertificationDeclaration.testSignerCertificate()));
