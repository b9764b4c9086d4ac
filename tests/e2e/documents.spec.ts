import { test, expect, logIn } from './fixtures';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

test.use({ students: 0 });

// The text poppler reads from a PDF, as a reader would copy it.
function pdfText(pdf: Buffer): string {
  const folder = mkdtempSync(join(tmpdir(), 'moranda-pdf-'));
  try {
    const file = join(folder, 'apercu.pdf');
    writeFileSync(file, pdf);
    const run = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`pdftotext : ${run.stderr}`);
    return run.stdout;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('the printed header preview opens as a PDF in a new tab, with the school identity in French', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/identite');
  const preview = page.getByRole('link', { name: "Aperçu de l'en-tête imprimé" });
  await expect(preview).toHaveAttribute('target', '_blank');

  const answer = await page.request.get(server.origin + (await preview.getAttribute('href'))!);
  expect(answer.status()).toBe(200);
  expect(answer.headers()['content-type']).toBe('application/pdf');
  expect(answer.headers()['content-disposition']).toBe('inline; filename="Apercu_en-tete_GSE.pdf"');
  const text = pdfText(await answer.body());
  for (const expected of ['GROUPE SCOLAIRE LES ÉTOILES', 'RÉPUBLIQUE DE GUINÉE', 'Travail — Justice — Solidarité', 'APERÇU', 'En-tête des documents imprimés',
    "Ce document montre l'en-tête que portent les bulletins, reçus et listes"]) {
    expect(text).toContain(expected);
  }
  expect(text).toMatch(/Réf\. APERCU · Édité le \d\d\/\d\d\/\d{4} · Moranda/);
});
