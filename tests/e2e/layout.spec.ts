import { test, expect, logIn } from './fixtures';
import type { BrowserContext, Locator, Page } from '@playwright/test';

// How far the page scrolls sideways: 0 when everything keeps to the screen's width.
const sideways = (page: Page) => page.evaluate(() => document.scrollingElement!.scrollWidth - window.innerWidth);

async function openPage(page: Page, address: string) {
  await page.goto(address);
  await page.waitForLoadState('load');
}

// Goes from the start screen to the wizard's class step, leaving the suggested values as they are.
async function wizardToClasses(page: Page) {
  await page.getByRole('link', { name: /Configurer mon établissement/ }).click();
  await page.getByLabel("Nom de l'établissement").fill('Lycée de Donka');
  await expect(page.getByLabel('Sigle')).not.toHaveValue('');
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('heading', { name: /Compte du fondateur/ })).toBeVisible();
  await page.getByLabel('Prénom').fill('Fatoumata');
  await page.getByLabel('Nom', { exact: true }).fill('Bah');
  await expect(page.getByLabel('Identifiant')).not.toHaveValue('');
  await page.getByLabel('Mot de passe', { exact: true }).fill('Baobab du jardin 1958');
  await page.getByLabel('Confirmer le mot de passe').fill('Baobab du jardin 1958');
  await expect(page.locator('#regle-mot-de-passe .rule-checks')).toBeVisible();
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('heading', { name: 'Année scolaire' })).toBeVisible();
}

// Fields whose boxes share some height are on one row of their grid: they must start at the same height.
async function rowsStartTogether(fields: Locator) {
  const boxes = (await fields.evaluateAll((all) => all.map((field) => {
    const box = field.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, shown: box.height > 0, label: field.textContent!.trim().slice(0, 30) };
  }))).filter((box) => box.shown);
  expect(boxes.length).toBeGreaterThan(3);
  for (const a of boxes)
    for (const b of boxes)
      if (a !== b && a.top < b.bottom && b.top < a.bottom)
        expect(Math.abs(a.top - b.top), `« ${a.label} » and « ${b.label} »`).toBeLessThanOrEqual(1);
}

test.describe('phone-size screen', () => {
  test.use({ viewport: { width: 390, height: 844 } });

  test('the student list keeps to the width and keeps its filters behind "Filtres"', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.fondateur);
    await openPage(page, server.origin + '/eleves');
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    // The top bar's tools, the user menu last, stay on the screen.
    const menu = (await page.locator('.user-menu summary').boundingBox())!;
    expect(menu.x + menu.width).toBeLessThanOrEqual(390);
    // The sync pill's panel opens whole on the screen.
    await page.locator('.sync-pill summary').click();
    await expect(page.getByRole('dialog', { name: 'Synchronisation' })).toBeInViewport({ ratio: 1 });
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog', { name: 'Synchronisation' })).toBeHidden();

    // The list starts on the first screen; the filters wait behind their button.
    const classFilter = page.locator('select[name="classe"]');
    await expect(classFilter).toHaveCount(1);
    await expect(classFilter).toBeHidden();
    await expect(page.locator('table.table tbody tr').first()).toBeInViewport();
    const filters = page.getByRole('button', { name: 'Filtres' });
    await expect(filters).toHaveAttribute('aria-expanded', 'false');
    await filters.click();
    await expect(filters).toHaveAttribute('aria-expanded', 'true');
    await expect(classFilter).toBeVisible();

    // Choosing a filter refreshes the list and leaves the panel open.
    const answered = page.waitForResponse((response) => response.url().includes('classe='));
    await classFilter.selectOption({ index: 1 });
    await answered;
    await expect(page.locator('.chip')).toHaveCount(1);
    await expect(classFilter).toBeVisible();
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    await filters.click();
    await expect(classFilter).toBeHidden();
    await expect(page.locator('.chip')).toBeVisible();
  });

  test('every settings section keeps to the width, its tabs scrolling inside their strip', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.fondateur);
    await openPage(page, server.origin + '/parametres/identite');
    const tabs = page.getByRole('navigation', { name: 'Sections des paramètres' }).getByRole('link');
    const addresses = await tabs.evaluateAll((links) => links.map((link) => link.getAttribute('href')!));
    expect(addresses.length).toBeGreaterThan(3);
    for (const address of addresses) {
      await openPage(page, server.origin + address);
      expect(await sideways(page), address).toBeLessThanOrEqual(0);
      // The strip shows the section being read.
      await expect(tabs.and(page.locator('[aria-current="page"]'))).toBeInViewport({ ratio: 1 });
    }
    // Every tab keeps its label on one line, all on one row, and the last one can be brought onto the screen.
    const boxes = await tabs.evaluateAll((links) => links.map((link) => {
      const box = link.getBoundingClientRect();
      return { top: box.top, height: box.height, line: parseFloat(getComputedStyle(link).lineHeight) };
    }));
    expect(new Set(boxes.map((box) => box.top)).size).toBe(1);
    for (const box of boxes) expect(box.height).toBeLessThan(2 * box.line);
    const last = tabs.last();
    await last.scrollIntoViewIfNeeded();
    const box = (await last.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(390);
  });

  test('notices stand above the bottom navigation', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.fondateur);
    await page.evaluate(() => {
      for (let i = 1; i <= 4; i++)
        window.dispatchEvent(new CustomEvent('moranda:file-notice', {
          detail: { tone: i % 2 ? 'danger' : 'success', message: `Bulletin_6e_A_T${i}.pdf : le fichier n’a pas pu être enregistré sur ce poste.` },
        }));
    });
    const toasts = page.locator('#notices .toast');
    await expect(toasts).toHaveCount(4);
    const bar = (await page.getByRole('navigation', { name: 'Navigation', exact: true }).boundingBox())!;
    for (const toast of await toasts.all()) {
      const box = (await toast.boundingBox())!;
      expect(box.y + box.height).toBeLessThanOrEqual(bar.y);
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(390);
    }
    // The bar's entries stay usable under the notices.
    await page.getByRole('navigation', { name: 'Navigation', exact: true }).getByRole('link').nth(1).click();
    await expect(page).not.toHaveURL(server.origin + '/');
  });

  test('the wizard puts each period on one row', async ({ emptyServer, context }) => {
    const page = await emptyServer.open(context);
    await wizardToClasses(page);
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    const top = (field: Locator) => field.evaluate((element) => element.getBoundingClientRect().top);
    const starts = page.locator('.wizard .field').filter({ visible: true }).filter({ hasText: / · Début/ });
    const ends = page.locator('.wizard .field').filter({ visible: true }).filter({ hasText: / · Fin/ });
    expect(await starts.count()).toBeGreaterThanOrEqual(2);
    await expect(ends).toHaveCount(await starts.count());
    for (let i = 0; i < (await starts.count()); i++) expect(await top(ends.nth(i))).toBe(await top(starts.nth(i)));
  });

  test('the wizard hides the class rows of the cycles not chosen', async ({ emptyServer, context }) => {
    const page = await emptyServer.open(context);
    await wizardToClasses(page);
    await page.getByRole('button', { name: 'Suivant' }).click();
    await expect(page.getByRole('heading', { name: 'Classes' })).toBeVisible();
    const rows = page.locator('.wizard tbody tr');
    const hidden = page.locator('.wizard tbody tr[hidden]');
    expect(await hidden.count()).toBeGreaterThan(0);
    for (const row of await hidden.all()) await expect(row).toBeHidden();
    const shown = rows.filter({ visible: true });
    expect(await shown.count()).toBeGreaterThan(0);
    expect(await shown.count()).toBe((await rows.count()) - (await hidden.count()));
    for (const cycle of await shown.locator('td[data-label="Cycle"]').allTextContents()) expect(cycle).toBe('Lycée');
    expect(await sideways(page)).toBeLessThanOrEqual(0);
  });

  test('a refused "Continuer" brings the user to the first field in error', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.secretaire);
    await openPage(page, server.origin + '/eleves/nouveau');
    await page.getByLabel('Adresse / quartier').fill('Almamya');
    await page.getByRole('button', { name: 'Continuer' }).scrollIntoViewIfNeeded();
    await page.getByRole('button', { name: 'Continuer' }).click();
    await expect(page.getByText('Le nom est obligatoire.')).toBeVisible();
    const name = page.getByLabel('Nom', { exact: true });
    await expect(name).toBeFocused();
    await expect(name).toBeInViewport();
  });
});

test.describe('window size', () => {
  test.use({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 2 });

  // The ink of an icon as a grid of dark and light pixels, read in a blank page from its screenshot.
  async function iconInk(context: BrowserContext, icon: Locator) {
    const png = (await icon.screenshot()).toString('base64');
    const blank = await context.newPage();
    const ink = await blank.evaluate(async (data) => {
      const picture = new Image();
      picture.src = 'data:image/png;base64,' + data;
      await picture.decode();
      const canvas = document.createElement('canvas');
      canvas.width = picture.width;
      canvas.height = picture.height;
      const drawing = canvas.getContext('2d')!;
      drawing.drawImage(picture, 0, 0);
      const pixels = drawing.getImageData(0, 0, canvas.width, canvas.height).data;
      // The side bar draws its icons in a light colour on its dark green.
      const mask: boolean[] = [];
      for (let i = 0; i < pixels.length; i += 4) mask.push(pixels[i] + pixels[i + 1] + pixels[i + 2] > 3 * 128);
      return { width: canvas.width, height: canvas.height, mask };
    }, png);
    await blank.close();
    return ink;
  }

  test('the side bar gives Finances and Présences icons of their own, drawn in lines', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.fondateur);
    const sidebar = page.getByRole('complementary', { name: 'Navigation principale' });
    const inks = [];
    for (const label of ['Finances', 'Présences']) {
      const ink = await iconInk(context, sidebar.getByRole('link', { name: label }).locator('svg'));
      // Not a solid block: the middle of the drawing is mostly empty.
      const { width, height, mask } = ink;
      const inked = mask.map((on, i) => (on ? i : -1)).filter((i) => i >= 0);
      expect(inked.length, label).toBeGreaterThan(20);
      const xs = inked.map((i) => i % width);
      const ys = inked.map((i) => Math.floor(i / width));
      const [left, right, top, bottom] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      let middle = 0;
      let middleInk = 0;
      for (let y = top + (bottom - top) / 4; y <= bottom - (bottom - top) / 4; y++)
        for (let x = left + (right - left) / 4; x <= right - (right - left) / 4; x++) {
          middle++;
          if (mask[Math.round(y) * width + Math.round(x)]) middleInk++;
        }
      expect(middleInk / middle, label).toBeLessThan(0.6);
      expect(height).toBe(width);
      inks.push(mask);
    }
    const differing = inks[0].filter((on, i) => on !== inks[1][i]).length;
    expect(differing).toBeGreaterThan(inks[0].filter(Boolean).length / 4);
  });

  test('fields of one row start at the same height under styled section titles', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.secretaire);
    await openPage(page, server.origin + '/eleves/nouveau');
    await rowsStartTogether(page.locator('.form-grid > .field'));
    const title = page.locator('legend', { hasText: /^Identité$/ });
    const look = await title.evaluate((legend) => {
      const style = getComputedStyle(legend);
      return { weight: Number(style.fontWeight), size: parseFloat(style.fontSize) };
    });
    expect(look.weight).toBeGreaterThanOrEqual(700);
    expect(look.size).toBeGreaterThan(15);
  });

  test('the wizard stays put while hints appear under its fields', async ({ emptyServer, context }) => {
    const page = await emptyServer.open(context);
    await page.getByRole('link', { name: /Configurer mon établissement/ }).click();
    await page.getByLabel("Nom de l'établissement").fill('Lycée de Donka');
    await expect(page.getByLabel('Sigle')).not.toHaveValue('');
    await page.getByRole('button', { name: 'Suivant' }).click();
    await expect(page.getByRole('heading', { name: /Compte du fondateur/ })).toBeVisible();
    const card = page.locator('.wizard');
    await page.getByLabel('Prénom').fill('Fatoumata');
    const before = (await card.boundingBox())!;
    await page.getByLabel('Mot de passe', { exact: true }).fill('Baobab du jardin 1958');
    await expect(page.locator('#regle-mot-de-passe .rule-checks')).toBeVisible();
    const after = (await card.boundingBox())!;
    expect(after.height).toBeGreaterThan(before.height);
    expect([after.x, after.y]).toEqual([before.x, before.y]);
    await rowsStartTogether(page.locator('.wizard .form-grid > .field'));
  });
});
