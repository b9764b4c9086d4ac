import { test, expect, logIn, Page } from './fixtures';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Two classes of 45: the first class of the year holds students.
test.use({ students: 90 });

const notices = (page: Page) => page.locator('#notices');
const rows = (page: Page) => page.locator('form[data-roll-call] tr[data-student]');

function pdfText(pdf: Buffer): string {
  const folder = mkdtempSync(join(tmpdir(), 'moranda-pdf-'));
  try {
    const file = join(folder, 'absents.pdf');
    writeFileSync(file, pdf);
    const run = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`pdftotext : ${run.stderr}`);
    return run.stdout;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

async function statusOf(page: Page, index: number): Promise<string> {
  return rows(page).nth(index).locator('input[type="radio"]:checked').inputValue();
}

test('a supervisor takes the roll from the keyboard, corrects it, and prints the month’s absent list', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.surveillant);
  await page.goto(server.origin + '/presences');
  await page.waitForLoadState('load');
  await expect(page.getByRole('link', { name: 'Appel du jour' })).toHaveAttribute('aria-current', 'page');
  await expect(page.getByText('Appel par demi-journée. Les absences justifiées sont signalées par la vie scolaire.')).toBeVisible();
  const total = await rows(page).count();
  expect(total).toBeGreaterThan(4);
  await expect(page.locator('[data-roll-counter]')).toHaveText(`Présents ${total} · Absents 0 · Retards 0`);

  // The cursor starts on the first student: A, P, A, R mark four students in turn, then back up to the first
  // and J justifies his absence.
  await expect(rows(page).first()).toBeFocused();
  for (const key of ['a', 'p', 'a', 'r']) await page.keyboard.press(key);
  await expect(rows(page).nth(4)).toBeFocused();
  for (let i = 0; i < 4; ++i) await page.keyboard.press('ArrowUp');
  await expect(rows(page).first()).toBeFocused();
  await page.keyboard.press('j');
  await expect(page.locator('[data-roll-counter]')).toHaveText(`Présents ${total - 3} · Absents 2 · Retards 1`);
  await expect(page.locator('[data-roll-changes]')).toHaveText('3 modifications non enregistrées');
  await expect(rows(page).nth(1).getByLabel('Justifiée')).toBeDisabled();
  await expect(rows(page).nth(1).getByLabel('Motif')).toBeHidden();

  const names = await Promise.all([0, 2, 3].map((i) => rows(page).nth(i).getAttribute('aria-label')));
  await page.getByRole('button', { name: "Enregistrer l'appel" }).press('Enter');
  await expect(notices(page)).toContainText('Appel enregistré : 2 absents, 1 retard.');
  await expect(page.getByText(/^Appel déjà effectué par .+ le \d\d\/\d\d\/\d{4} à \d\d:\d\d\. Vous pouvez le corriger\.$/)).toBeVisible();

  // Opened again, the roll call shows what was saved; the save waits for a change.
  await page.reload();
  await page.waitForLoadState('load');
  expect(await statusOf(page, 0)).toBe('absence');
  await expect(rows(page).nth(0).getByLabel('Justifiée')).toBeChecked();
  expect(await statusOf(page, 1)).toBe('present');
  expect(await statusOf(page, 2)).toBe('absence');
  await expect(rows(page).nth(2).getByLabel('Justifiée')).not.toBeChecked();
  expect(await statusOf(page, 3)).toBe('retard');
  await expect(page.getByRole('button', { name: "Enregistrer l'appel" })).toBeDisabled();

  // The late student was there after all: Right goes from "Retard" back to "Présent".
  await expect(rows(page).first()).toBeFocused();
  for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  await expect(page.locator('[data-roll-changes]')).toHaveText('1 modification non enregistrée');
  await page.getByRole('button', { name: "Enregistrer l'appel" }).press('Enter');
  await expect(notices(page)).toContainText('Appel enregistré : 2 absents, 0 retard.');
  expect(await statusOf(page, 3)).toBe('present');

  // The month's list lists both absent students with today's half-day.
  await page.getByRole('button', { name: 'Absents du mois' }).click();
  const dialog = page.getByRole('dialog', { name: 'Liste mensuelle des élèves absents' });
  await expect(dialog.getByText('Élèves absents au moins une demi-journée dans le mois, par classe et par ordre alphabétique.')).toBeVisible();
  const answered = page.waitForResponse((response) => response.url().includes('/presences/absents-du-mois'));
  await dialog.getByRole('button', { name: 'Imprimer' }).click();
  const answer = await answered;
  expect(answer.status()).toBe(200);
  expect(answer.headers()['content-type']).toBe('application/pdf');
  await expect(dialog).toBeHidden();
  const text = pdfText(await answer.body());

  const now = new Date();
  const months = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre'];
  const month = `${months[now.getMonth()]} ${now.getFullYear()}`;
  expect(text).toContain(`LISTE DES ÉLÈVES ABSENTS — ${month.toUpperCase()}`);
  expect(text).toContain('ÉLÈVES ABSENTS');
  expect(text).toContain(month);
  for (const header of ['Matricule', 'Prénoms et nom', 'Retards']) expect(text).toContain(header);
  expect(text).toMatch(/\d+ élèves? absents? · \d+ demi-journées? d'absence\. Jours : « 7 m » matin, « 7 am » après-midi, « 7 » journée entière\./);
  const today = `${now.getDate()}${now.getHours() < 13 ? ' m' : ' am'}`;
  const lines = text.split('\n');
  for (const name of [names[0], names[1]]) {
    const at = lines.findIndex((line) => line.includes(name!));
    expect(at, `${name} figure dans la liste`).toBeGreaterThan(-1);
    // The days of absence end with today's half-day (the column may wrap onto the next line).
    const days = (lines[at] + ' ' + (lines[at + 1] ?? '')).replace(/\s+/g, ' ');
    expect(days).toMatch(new RegExp(`\\b${today}\\b`));
  }
});

test('leaving a roll call with unsaved marks asks first, and a future date cannot be called', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.surveillant);
  await page.goto(server.origin + '/presences');
  await page.waitForLoadState('load');
  await expect(rows(page).first()).toBeFocused();
  await page.keyboard.press('a');
  await expect(page.locator('[data-roll-changes]')).toHaveText('1 modification non enregistrée');

  const other = new Date().getHours() < 13 ? 'Après-midi' : 'Matin';
  const leave = page.getByRole('dialog', { name: 'Quitter cet appel sans l\'enregistrer ?' });
  await page.getByLabel(other, { exact: true }).check();
  await expect(leave).toBeVisible();
  await expect(leave).toContainText('1 modification n’est pas enregistrée.');
  await leave.getByRole('button', { name: 'Rester' }).click();
  await expect(leave).toBeHidden();
  await expect(page.getByLabel(other, { exact: true })).not.toBeChecked();
  await expect(page.locator('[data-roll-counter]')).toContainText('Absents 1');

  await page.getByLabel(other, { exact: true }).check();
  await leave.getByRole('button', { name: 'Ignorer les modifications' }).click();
  await expect(page).toHaveURL(/demi=/);
  await expect(page.getByLabel(other, { exact: true })).toBeChecked();
  await expect(page.locator('[data-roll-counter]')).toContainText('Absents 0');
  await expect(page.locator('[data-roll-changes]')).toHaveText('');

  const tomorrow = new Date(Date.now() + 86_400_000);
  const typed = `${String(tomorrow.getDate()).padStart(2, '0')}/${String(tomorrow.getMonth() + 1).padStart(2, '0')}/${tomorrow.getFullYear()}`;
  await page.getByLabel('Date', { exact: true }).fill(typed);
  await page.getByLabel('Date', { exact: true }).press('Enter');
  await expect(page.getByText("Impossible de faire l'appel pour une date future.")).toBeVisible();
  await expect(page.getByRole('button', { name: "Enregistrer l'appel" })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Tous présents' })).toHaveCount(0);
  await rows(page).first().focus();
  await page.keyboard.press('a');
  expect(await statusOf(page, 0)).toBe('present');
});
